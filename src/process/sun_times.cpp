#include "process/sun_times.h"

#include <libnova/julian_day.h>
#include <libnova/precession.h>
#include <libnova/rise_set.h>
#include <libnova/solar.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/clock.h"
#include "process/main_proc_state.h"

namespace {
std::mutex gLocationMu;
bool gHasLocation = false;  // guarded by gLocationMu
double gLatitude = 0, gLongitude = 0;

constexpr double kJulianOfDateTimeZero = 2415018.5;  // 1899-12-30 00:00 UTC

// The sun's apparent place for the equinox of the date. The library's solar
// coordinates are referred to J2000; rise and set need them of date (left
// as they are, the events come out about 1.5 minutes early in the 2020s and
// worse each year).
void SunOfDate(double jd, struct ln_equ_posn* out) {
  struct ln_equ_posn j2000;
  ln_get_solar_equ_coords(jd, &j2000);
  ln_get_equ_prec(&j2000, jd, out);
}

// Seconds east of UTC of the system time zone at Unix time `t`.
long ZoneOffset(double unixSeconds) {
  time_t t = static_cast<time_t>(std::floor(unixSeconds));
  struct tm lt;
  if (!localtime_r(&t, &lt)) return 0;
  return lt.tm_gmtoff;
}
}  // namespace

void SetLocation(double latitude, double longitude) {
  std::lock_guard<std::mutex> lock(gLocationMu);
  gLatitude = latitude;
  gLongitude = longitude;
  gHasLocation = true;
}

bool GetLocation(double& latitude, double& longitude) {
  std::lock_guard<std::mutex> lock(gLocationMu);
  latitude = gLatitude;
  longitude = gLongitude;
  return gHasLocation;
}

void ClearLocation() {
  std::lock_guard<std::mutex> lock(gLocationMu);
  gHasLocation = false;
  gLatitude = gLongitude = 0;
}

double ProcScaleOffsetAt(double utc) {
  if (gProcShared.utcTime.load(std::memory_order_relaxed)) return 0;
  double nowUtc = NowUtc();
  double clockOffset = NowLocal() - nowUtc;
  // Whole minutes: the two readings are a moment apart.
  clockOffset = std::round(clockOffset * 1440.0) / 1440.0;
  long change = ZoneOffset(UnixFromDateTime(utc)) - ZoneOffset(UnixFromDateTime(nowUtc));
  return clockOffset + double(change) / 86400.0;
}

namespace {
// The last days asked for: the executor asks for the same day at every pass
// of a TIME window.
struct TcachedDay {
  double latitude, longitude;
  long day;
  double scaleOffset;  // the process scale's offset now, in days
  TsunEvents ev;
};
std::mutex gCacheMu;
TcachedDay gCache[8];  // guarded by gCacheMu
size_t gCacheUsed = 0, gCacheNext = 0;

TsunEvents ComputeSunEvents(double latitude, double longitude, long localDay);
}  // namespace

TsunEvents SunEventsOn(double latitude, double longitude, long localDay) {
  double scaleOffset = ProcScaleOffsetAt(NowUtc());
  {
    std::lock_guard<std::mutex> lock(gCacheMu);
    for (size_t i = 0; i < gCacheUsed; ++i) {
      const TcachedDay& c = gCache[i];
      if (c.latitude == latitude && c.longitude == longitude && c.day == localDay && c.scaleOffset == scaleOffset) {
        return c.ev;
      }
    }
  }
  TsunEvents ev = ComputeSunEvents(latitude, longitude, localDay);
  std::lock_guard<std::mutex> lock(gCacheMu);
  gCache[gCacheNext] = {latitude, longitude, localDay, scaleOffset, ev};
  gCacheNext = (gCacheNext + 1) % 8;
  if (gCacheUsed < 8) ++gCacheUsed;
  return ev;
}

namespace {
TsunEvents ComputeSunEvents(double latitude, double longitude, long localDay) {
  TsunEvents ev;
  struct ln_lnlat_posn observer;
  observer.lat = latitude;
  observer.lng = longitude;
  // The library answers for one UT day; the local day overlaps three of
  // them. Take the events whose process-scale date is the wanted day.
  int polar = 0;
  for (long d = localDay - 1; d <= localDay + 1; ++d) {
    struct ln_rst_time rst;
    int r = ln_get_body_rst_horizon(double(d) + kJulianOfDateTimeZero, &observer, SunOfDate,
                                    LN_SOLAR_STANDART_HORIZON, &rst);
    if (r != 0) {
      if (d == localDay) polar = r;
      continue;
    }
    double rise = rst.rise - kJulianOfDateTimeZero;
    double set = rst.set - kJulianOfDateTimeZero;
    rise += ProcScaleOffsetAt(rise);
    set += ProcScaleOffsetAt(set);
    if (!ev.hasRise && std::floor(rise) == double(localDay)) {
      ev.hasRise = true;
      ev.rise = rise;
    }
    if (!ev.hasSet && std::floor(set) == double(localDay)) {
      ev.hasSet = true;
      ev.set = set;
    }
  }
  if (!ev.hasRise && !ev.hasSet) {
    if (polar == 1) ev.kind = SunDay::polarDay;
    else if (polar == -1) ev.kind = SunDay::polarNight;
  }
  return ev;
}
}  // namespace
