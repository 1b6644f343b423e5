/*
 * Reads or changes the stored location and prints the sun's times for it. The parameters are first
 * parsed into local values, so a wrong one ends the command before anything stored is touched.
 * Then OFF clears the location, new degrees are merged with the stored ones, and LocationChanged
 * follows each change. Last, the location is read back and shown with the events of the current
 * process day.
 */
#include "process/location_command.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "process/line_conds.h"
#include "process/main_proc.h"
#include "process/sun_times.h"

namespace {
const std::string kLocationHelp = MakeHelp("LOCATION",
    "LOCATION [LAT=degrees] [LON=degrees] [OFF] [FL=e|E|?] [HELP]\n"
    "Sets where the installation stands, for the process conditions SUNRISE and\n"
    "SUNSET (PROC HELP): latitude north positive (-90..90), longitude east\n"
    "positive (-180..180), in decimal degrees. The values stay until changed (or\n"
    "OFF), like the flags of FLAG; they are not saved. Then, and without\n"
    "parameters, it shows the location with today's times on the process clock:\n"
    "  Location: LAT=52.52 LON=13.405\n"
    "  sunrise hh:mm\n"
    "  sunset hh:mm\n"
    "or one line when the sun neither rises nor sets today (polar day or night).\n"
    "Sunrise and sunset are when the sun's upper edge crosses the horizon, as\n"
    "almanacs give them. Result: 0, or 1 after a parameter not valid.\n"
    "Examples: LOCATION LAT=52.52 LON=13.405   LOCATION   LOCATION OFF");

// Takes the whole text or nothing: "52x" fails because end stops at the x, and "nan" parses but is
// not finite. The limits themselves are allowed, so 90 passes as a latitude and 90.1 does not.
bool ReadDegrees(const std::string& text, double limit, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(out) && std::fabs(out) <= limit;
}

std::string Degrees(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}
}  // namespace

std::string CmdLocation(const Params& p) {
  Cmd c(p, kLocationHelp);
  bool haveLat = false, haveLon = false, off = false, bad = false;
  double lat = 0, lon = 0;
  if (!c.Parse([&](const std::string& prm, const std::string& up) {
        if (up.rfind("LAT=", 0) == 0) {
          if (!ReadDegrees(prm.substr(4), 90, lat)) {
            c.Say("...wrong latitude \"" + prm.substr(4) + "\" (-90 to 90 degrees)");
            c.result = "1";
            // The callback still returns true, so the remaining parameters are parsed and reported
            // too.
            bad = true;
          } else {
            haveLat = true;
          }
          return true;
        }
        if (up.rfind("LON=", 0) == 0) {
          if (!ReadDegrees(prm.substr(4), 180, lon)) {
            c.Say("...wrong longitude \"" + prm.substr(4) + "\" (-180 to 180 degrees)");
            c.result = "1";
            bad = true;
          } else {
            haveLon = true;
          }
          return true;
        }
        if (up == "OFF") {
          off = true;
          return true;
        }
        return false;
      }))
    return c.result;
  if (!c.execute || bad || c.result != "0") return c.result;
  // OFF acts before LAT= and LON=, so combined with them it needs both again.
  if (off) {
    ClearLocation();
    LocationChanged();
  }
  if (haveLat || haveLon) {
    double oldLat, oldLon;
    bool had = GetLocation(oldLat, oldLon);
    // One coordinate is enough once a location is stored: LON=14 alone keeps the old latitude.
    // Without one, oldLat and oldLon must not be used.
    if (!had && !(haveLat && haveLon)) {
      c.Say("...LOCATION needs both LAT= and LON=");
      c.result = "1";
      return c.result;
    }
    SetLocation(haveLat ? lat : oldLat, haveLon ? lon : oldLon);
    LocationChanged();
  }
  if (!GetLocation(lat, lon)) {
    c.Say("...no location set (LOCATION LAT=degrees LON=degrees)");
    return c.result;
  }
  c.Say("Location: LAT=" + Degrees(lat) + " LON=" + Degrees(lon));
  // The whole part of the date-time is the day, so "today" follows UTCTIME.
  TsunEvents ev = SunEventsOn(lat, lon, static_cast<long>(std::floor(ProcNow())));
  if (!ev.hasRise && !ev.hasSet) {
    if (ev.kind == SunDay::polarNight) c.Say("no sunrise or sunset today (polar night)");
    else c.Say("no sunrise or sunset today (polar day)");
    return c.result;
  }
  c.Say(ev.hasRise ? "sunrise " + ClockText(ev.rise) : std::string("no sunrise today"));
  c.Say(ev.hasSet ? "sunset " + ClockText(ev.set) : std::string("no sunset today"));
  return c.result;
}
