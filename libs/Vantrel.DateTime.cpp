/*
 * Converts between TDateTime doubles and calendar parts. Split turns a value into whole days and
 * milliseconds of the day, and day counts pass to and from civil dates as days from 1970-01-01,
 * shifted by EpochDays. Local and UTC conversions go through time_t with localtime_r and mktime,
 * carrying the milliseconds beside the tm. NowUTC reads the shared atomic StoppedAt before the
 * system clock.
 */
#include "Vantrel.DateTime.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>

namespace Vantrel {

namespace {

// The time fraction is milliseconds over this count: 06:00 is 21,600,000 / 86,400,000 = 0.25.
constexpr double MSecsPerDay = 86400000.0;

// Days from 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t Y, unsigned M, unsigned D) {
  // January and February count as the last months of the year before, so the year starts in March,
  // a leap day falls last and Doy needs no leap test.
  Y -= M <= 2;
  const int64_t Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = unsigned(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  // For 1970-01-01: Y = 1969, Era = 4, Yoe = 369, Doy = 306, Doe = 135,080, and 4 * 146,097 +
  // 135,080 - 719,468 = 0.
  return Era * 146097 + int64_t(Doe) - 719468;
}

constexpr void CivilFromDays(int64_t Z, int& Y, int& M, int& D) {
  // Inverse of DaysFromCivil: the shift moves day 0 to 0000-03-01, so the same 400-year eras and
  // March-based years apply.
  Z += 719468;
  const int64_t Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = unsigned(Z - Era * 146097);
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = int(Doy - (153 * Mp + 2) / 5 + 1);
  M = int(Mp < 10 ? Mp + 3 : Mp - 9);
  Y = int(int64_t(Yoe) + Era * 400 + (M <= 2));
}

// 1899-12-30 lies 25,569 days before 1970-01-01, so TDateTime day d is Unix day d + EpochDays.
constexpr int64_t EpochDays = DaysFromCivil(1899, 12, 30);  // TDateTime 0 in Unix days
static_assert(EpochDays == -25569);

// Splits a value into whole days and milliseconds of the day, rounding to the millisecond.
// Values outside the years 1..9999 (NaN and infinities included) read as 0,
// so no conversion below ever overflows.
constexpr double MaxDays = 2958466.0;

void Split(TDateTime Value, int64_t& Days, int64_t& MSecs) {
  // Written negated so that NaN, for which every comparison is false, is caught along with the
  // infinities.
  if (!(std::fabs(Value) < MaxDays)) Value = 0;
  double Whole = std::trunc(Value);
  // The fraction's magnitude is taken, so -1.25 gives Days = -1 and Ms = 21,600,000 (06:00), as
  // the sign convention reads it.
  int64_t Ms = std::llround(std::fabs(Value - Whole) * MSecsPerDay);
  Days = int64_t(Whole);
  // 0.9999999999 rounds to 86,400,000 ms: Ms becomes 0 and Days 1.
  if (Ms >= int64_t(MSecsPerDay)) {  // rounding carried into the next day
    Ms -= int64_t(MSecsPerDay);
    Days += Value < 0 ? -1 : 1;
  }
  MSecs = Ms;
}

// The fraction is rounded to milliseconds; 0.9996 s would round to 1000, so it is held at 999. A
// tm that does not encode leaves 0.
TDateTime FromTm(const std::tm& T, double FractionSeconds) {
  TDateParts P{T.tm_year + 1900, T.tm_mon + 1, T.tm_mday, T.tm_hour, T.tm_min, T.tm_sec,
               int(std::lround(FractionSeconds * 1000))};
  if (P.MilliSecond > 999) P.MilliSecond = 999;
  TDateTime V = 0;
  TryEncodeDateTime(P, V);
  return V;
}

// tm_isdst -1 lets mktime work out daylight saving itself; milliseconds have no tm field, and
// LocalToUTC adds them back.
std::tm ToTm(const TDateParts& P) {
  std::tm T{};
  T.tm_year = P.Year - 1900;
  T.tm_mon = P.Month - 1;
  T.tm_mday = P.Day;
  T.tm_hour = P.Hour;
  T.tm_min = P.Minute;
  T.tm_sec = P.Second;
  T.tm_isdst = -1;
  return T;
}

// Digits go into Buf lowest first and are copied out reversed; the sign is dropped. 7 at width 3
// gives 007, and 2024 at width 2 stays 2024.
void AppendPadded(std::string& Out, int Value, int Width) {
  char Buf[16];
  int N = 0;
  unsigned V = unsigned(Value < 0 ? -Value : Value);
  do {
    Buf[N++] = char('0' + V % 10);
    V /= 10;
  } while (V && N < 15);
  while (N < Width) Buf[N++] = '0';
  while (N) Out += Buf[--N];
}

}  // namespace

bool IsLeapYear(int Year) { return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0); }

int DaysInMonth(int Year, int Month) {
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(int Year, int Month, int Day, TDateTime& Date) {
  // DaysInMonth is 0 for a month outside 1..12, so the Day test rejects such months too.
  if (Year < 1 || Year > 9999 || Day < 1 || Day > DaysInMonth(Year, Month)) return false;
  Date = double(DaysFromCivil(Year, unsigned(Month), unsigned(Day)) - EpochDays);
  return true;
}

bool TryEncodeTime(int Hour, int Minute, int Second, int MilliSecond, TDateTime& Time) {
  if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 ||
      MilliSecond < 0 || MilliSecond > 999)
    return false;
  Time = ((Hour * 3600.0 + Minute * 60.0 + Second) * 1000.0 + MilliSecond) / MSecsPerDay;
  return true;
}

TDateTime ComposeDateTime(TDateTime Date, TDateTime Time) {
  // A negative date takes the time away: -1 with 0.25 gives -1.25, which is 1899-12-29 06:00.
  return Date < 0 ? Date - Time : Date + Time;
}

bool TryEncodeDateTime(const TDateParts& P, TDateTime& Value) {
  TDateTime D, T;
  if (!TryEncodeDate(P.Year, P.Month, P.Day, D) ||
      !TryEncodeTime(P.Hour, P.Minute, P.Second, P.MilliSecond, T))
    return false;
  Value = ComposeDateTime(D, T);
  return true;
}

TDateParts DecodeDateTime(TDateTime Value) {
  TDateParts P;
  int64_t Days, Ms;
  Split(Value, Days, Ms);
  // Days + EpochDays turns the TDateTime day into the Unix day CivilFromDays counts from; Hour
  // stays below 24 because Split keeps Ms below a day.
  CivilFromDays(Days + EpochDays, P.Year, P.Month, P.Day);
  P.MilliSecond = int(Ms % 1000);
  P.Second = int(Ms / 1000 % 60);
  P.Minute = int(Ms / 60000 % 60);
  P.Hour = int(Ms / 3600000);
  return P;
}

TDateTime DateOf(TDateTime Value) {
  int64_t Days, Ms;
  Split(Value, Days, Ms);
  return double(Days);
}

TDateTime IncMonth(TDateTime Value, int Months) {
  TDateParts P = DecodeDateTime(Value);
  // For 31 May 2024 - 3: Index = 2024 * 12 + 4 - 3 = 24,289, so Year 2024, Month 2, Day min(31,
  // 29) = 29; the hour down to the millisecond passes through unchanged.
  const int Index = P.Year * 12 + (P.Month - 1) + Months;
  P.Year = Index / 12;
  P.Month = Index % 12 + 1;
  P.Day = std::min(P.Day, DaysInMonth(P.Year, P.Month));
  TDateTime Result = Value;
  // When encoding fails, for instance with a year outside 1..9999, Value comes back unchanged.
  return TryEncodeDateTime(P, Result) ? Result : Value;
}

TDateTime TimeOf(TDateTime Value) {
  int64_t Days, Ms;
  Split(Value, Days, Ms);
  return double(Ms) / MSecsPerDay;
}

namespace {
// Shared by all threads; 0 means the clock runs.
std::atomic<TDateTime> StoppedAt{0};
}

void StopClockAt(TDateTime UTC) { StoppedAt = UTC; }

TDateTime NowUTC() {
  // Loaded once, so the test and the result read the same value.
  if (const TDateTime Stopped = StoppedAt; Stopped != 0) return Stopped;
  using namespace std::chrono;
  auto Ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return UnixToDateTime(double(Ms) / 1000.0);
}

TDateTime Now() { return UTCToLocal(NowUTC()); }

TDateTime UTCToLocal(TDateTime UTC) {
  double Unix = DateTimeToUnix(UTC);
  // Floor rather than truncation keeps the sub-second part non-negative before 1970; FromTm gets
  // it as a fraction of a second.
  time_t T = time_t(std::floor(Unix));
  std::tm Local{};
  // If localtime_r cannot convert, the UTC value comes back unchanged.
  if (!localtime_r(&T, &Local)) return UTC;
  return FromTm(Local, Unix - std::floor(Unix));
}

TDateTime LocalToUTC(TDateTime Local) {
  TDateParts P = DecodeDateTime(Local);
  std::tm T = ToTm(P);
  time_t Utc = mktime(&T);
  // mktime reports failure with -1, and Local is then returned as it was; otherwise the
  // milliseconds the tm dropped are added back.
  if (Utc == time_t(-1)) return Local;
  return UnixToDateTime(double(Utc) + P.MilliSecond / 1000.0);
}

int UTCOffsetMinutes(TDateTime Local) {
  std::tm T = ToTm(DecodeDateTime(Local));
  if (mktime(&T) == time_t(-1)) return 0;
  // mktime fills tm_gmtoff in seconds east of UTC: 3,600 gives 60.
  return int(T.tm_gmtoff / 60);
}

TDateTime UnixToDateTime(double Seconds) {
  // Linear days since 1899-12-30, for example -0.75 for 1899-12-29 06:00.
  double Days = Seconds / 86400.0 - double(EpochDays);
  if (Days >= 0) return Days;
  // Before 1899-12-30 the fraction counts forward from the (negative) day.
  double Whole = std::floor(Days);
  double Frac = Days - Whole;
  if (Frac == 0) return Whole;
  // For -0.75: Whole -1, Frac 0.25, result -1.25, the form Split reads back as day -1 at 06:00.
  return Whole - Frac;
}

double DateTimeToUnix(TDateTime Value) {
  int64_t Days, Ms;
  Split(Value, Days, Ms);
  // -1.25 gives (-1 - 25,569) * 86,400 + 21,600 seconds.
  return double(Days + EpochDays) * 86400.0 + double(Ms) / 1000.0;
}

// At each position the tokens are tried longest first, so yyyy wins over yy, and a lone y or m is
// copied. 2024-03-05 with dd/mm/yyyy gives 05/03/2024.
std::string FormatDateTime(std::string_view Format, TDateTime Value) {
  const TDateParts P = DecodeDateTime(Value);
  std::string Out;
  Out.reserve(Format.size() + 8);
  size_t I = 0;
  auto Token = [&](std::string_view T) {
    // substr clips at the end, so a token cut short by the end of Format never matches.
    if (Format.substr(I, T.size()) != T) return false;
    I += T.size();
    return true;
  };
  while (I < Format.size()) {
    if (Token("yyyy")) AppendPadded(Out, P.Year, 4);
    else if (Token("yy")) AppendPadded(Out, P.Year % 100, 2);
    else if (Token("mm")) AppendPadded(Out, P.Month, 2);
    else if (Token("dd")) AppendPadded(Out, P.Day, 2);
    else if (Token("hh")) AppendPadded(Out, P.Hour, 2);
    else if (Token("nn")) AppendPadded(Out, P.Minute, 2);
    else if (Token("ss")) AppendPadded(Out, P.Second, 2);
    else if (Token("zzz")) AppendPadded(Out, P.MilliSecond, 3);
    else Out += Format[I++];
  }
  return Out;
}

}  // namespace Vantrel
