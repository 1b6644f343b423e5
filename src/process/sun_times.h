// Sunrise and sunset at the installation's location, for the process
// conditions SUNRISE and SUNSET, TIME windows ending at them, and LOCATION.
//
// Times are date-times on the process's scale: local time as ProcNow gives
// it (UTC under PROC UTCTIME). Events are the moments the sun's upper limb
// crosses the standard horizon (refraction included, -0.8333 degrees), as
// almanacs publish them.
#pragma once

// The installation's location, kept while the program runs (like the
// global flags): degrees, north and east positive. Any thread.
void SetLocation(double latitude, double longitude);
bool GetLocation(double& latitude, double& longitude);
void ClearLocation();

enum class SunDay { normal, polarDay, polarNight };

// The sunrise and sunset of the day `localDay` (a whole date-time number on
// the process scale) at the given place: the events whose process-scale
// date is that day. `hasRise`/`hasSet` are false when that day has none
// (polar day or night, or a day at high latitude where only one of the two
// falls on it); `kind` then tells polar day from polar night.
struct TsunEvents {
  bool hasRise = false, hasSet = false;
  double rise = 0, set = 0;
  SunDay kind = SunDay::normal;
};
TsunEvents SunEventsOn(double latitude, double longitude, long localDay);

// Offset of the process scale from UTC (days) at the UTC date-time `utc`:
// 0 under UTCTIME; otherwise the clock's current offset, corrected by the
// change of the time zone's offset between now and `utc` (a daylight-saving
// change in between).
double ProcScaleOffsetAt(double utc);
