/*
 * Tests the SysUtils helpers one at a time. They cover file-type detection from leading bytes,
 * splitting and joining text, commune codes, and NIR numbers with their two-digit key. They also
 * cover loose date parsing against a fixed day, and whole-file reads and writes with their
 * permissions and error codes. The rest cover the temporary, working and data folders, and
 * huge-page advice on large buffers. Several tests change state the whole process shares (current
 * folder, umask, TMPDIR, XDG_DATA_HOME, HOME) and set it back at the end.
 */
#include "Vantrel.SysUtils.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "TestSupport.h"

using namespace Vantrel;
namespace fs = std::filesystem;

namespace {

// Midnight of the given day; a date TryEncodeDate rejects fails the current test and gives 0.
TDateTime Day(int Y, int M, int D) {
  TDateTime V = 0;
  EXPECT_TRUE(TryEncodeDate(Y, M, D, V));
  return V;
}

// Counts the entries directly in Folder, without recursing, to see that no temporary file is left
// beside a written one.
size_t EntriesIn(const fs::path& Folder) {
  size_t N = 0;
  for ([[maybe_unused]] auto& E : fs::directory_iterator(Folder)) ++N;
  return N;
}

}  // namespace

TEST(SysUtils, file_type_comes_from_the_first_matching_signature) {
  using namespace std::string_literals;
  // A signature must be complete to match, so a cut-short copy of it gives 0, as do an empty text
  // and a lowercase variant. "PK" alone already gives 10 while "P" gives 0.
  struct Case { std::string Data; int Code; } Cases[] = {
      {"%PDF-1.7\n", 1},          {"%PD", 0},
      {"{\\rtf1\\ansi", 2},       {"{\\rt", 0},
      {"BM\x36\x00", 3},          {"B", 0},
      {"I I*", 4},                {"MM\0*"s, 4},           {"MM"s, 0},
      {"II*\0"s, 4},              {"II*"s, 0},             {"*MM\0+"s, 4},
      {"\xFF\xD8\xFF\xE0"s, 5},   {"\xFF\xD8"s, 0},
      {"\x89PNG\r\n\x1A\n"s, 6},  {"\x89PNG\r\n\x1A"s, 0},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, 7},
      {"PK\x03\x04"s, 10},        {"PK", 10},              {"P", 0},
      {"-8 1 x", 11},             {"-8 1", 0},
      {"<?xml version", 12},      {"<?xm", 0},             {"<html>", 0},
      {"", 0},                    {"%pdf", 0},
  };
  // ToHex shows the failing input, since most cases hold bytes that don't print.
  for (const auto& C : Cases)
    EXPECT_EQ(FileTypeFromSignature(C.Data), C.Code) << TestSupport::ToHex(C.Data);
}

// The working folder is the current folder the run may write in, never
// the root folder a run without a data folder of its own works in.
TEST(SysUtils, working_folder_is_never_the_root) {
  const std::filesystem::path Started = std::filesystem::current_path();
  TestSupport::TempDir Dir;
  // The current folder is shared by the whole process, so it is set back before any check can stop
  // the test.
  std::filesystem::current_path(Dir.Path());
  const std::string InDir = Vantrel::WorkingFolder();
  std::filesystem::current_path("/");
  const std::string InRoot = Vantrel::WorkingFolder();
  std::filesystem::current_path(Started);
  // canonical resolves symbolic links in the temporary path, so the comparison still holds when
  // the temporary folder sits behind one.
  EXPECT_EQ(InDir, std::filesystem::canonical(Dir.Path()).string());
  EXPECT_EQ(InRoot, "");
}

TEST(SysUtils, split_text_cases) {
  using V = std::vector<std::string>;
  // MaxCount caps the number of parts, the last keeping the rest unsplit: "a=b=c" with 2 gives "a"
  // and "b=c". 0 or a negative count means no cap, and a cap above the part count changes nothing.
  // SkipEmpty drops empty parts, so an empty text gives no part at all.
  struct Case { std::string_view Sep, S; int MaxCount; bool SkipEmpty; V Parts; } Cases[] = {
      {"&", "a&&b", 0, false, {"a", "", "b"}},
      {"&", "a&&b", 0, true, {"a", "b"}},
      {"=", "a=b=c", 2, false, {"a", "b=c"}},
      {"=", "a=b=c", 1, false, {"a=b=c"}},
      {"=", "a=b=c", 3, false, {"a", "b", "c"}},
      {"=", "a=b=c", 9, false, {"a", "b", "c"}},
      {"&", "", 0, false, {""}},
      {"&", "", 0, true, {}},
      {"&", "a&", 0, false, {"a", ""}},
      {"&", "a&", 0, true, {"a"}},
      {"&", "&a", 0, false, {"", "a"}},
      {"&", "&", 0, true, {}},
      {"", "a&b", 0, false, {"a&b"}},
      {"", "", 0, true, {}},
      {"&&", "a&&&b", 0, false, {"a", "&b"}},    // the search resumes after each occurrence
      {"aa", "aaaa", 0, false, {"", "", ""}},
      {"\r\n", "l1\r\nl2\r\n", 0, true, {"l1", "l2"}},
      {",", "x,y", -1, false, {"x", "y"}},
  };
  // An empty separator leaves the text whole, and matches never overlap: "aaaa" on "aa" splits at
  // positions 0 and 2, leaving three empty parts.
  for (const auto& C : Cases)
    EXPECT_EQ(SplitText(C.Sep, C.S, C.MaxCount, C.SkipEmpty), C.Parts)
        << '"' << C.S << "\" on \"" << C.Sep << "\" max " << C.MaxCount << " skip " << C.SkipEmpty;
}

TEST(SysUtils, join_text_undoes_split_text) {
  EXPECT_EQ(JoinText(", ", std::vector<std::string>{}), "");
  EXPECT_EQ(JoinText(", ", std::vector<std::string>{""}), "");
  EXPECT_EQ(JoinText(", ", std::vector<std::string>{"a", "", "b"}), "a, , b");
  // Without SkipEmpty, splitting then joining on the same separator gives back the exact text,
  // empty parts and a trailing separator included.
  for (std::string_view S : {"", "a", "a;;b;", ";x;y;z;"})
    EXPECT_EQ(JoinText(";", SplitText(";", S)), S);
}

TEST(SysUtils, commune_codes) {
  // Five characters, all digits except that the first two may be 2A or 2B, in uppercase only.
  for (std::string_view S : {"75056", "2A004", "2B033", "00000"}) EXPECT_TRUE(IsCodeInsee(S)) << S;
  for (std::string_view S : {"2C004", "1234", "123456", "", "A2004", "2a004", "20A04", "7505 ", "2AA04"})
    EXPECT_FALSE(IsCodeInsee(S)) << S;
}

TEST(SysUtils, nir_keys_with_corsican_departments) {
  // Keys checked by hand: 97 - N mod 97, 2A read as 19 and 2B as 18.
  struct Case { std::string_view First13, Key; } Cases[] = {
      {"2951099126111", "93"}, {"180012A004123", "43"}, {"180012B004123", "70"},
      {"1800119004123", "43"}, {"0000000000000", "97"}, {"1234567890123", "11"},
  };
  // "180012A004123" and "1800119004123" both give 43, showing 2A is read as 19. All zeros give 97,
  // since N mod 97 is 0.
  for (auto C : Cases) {
    std::string S(C.First13);
    // Two placeholder characters make room for the key, which NIRKey writes at 1-based position
    // 14, the 14th and 15th characters.
    S += "??";
    ASSERT_TRUE(NIRKey(S, 14)) << C.First13;
    EXPECT_EQ(S.substr(13), C.Key) << C.First13;
    EXPECT_TRUE(IsValidNIR(S)) << S;
    // NIRWithKey on the same 13 characters must build the same 15, so both paths compute one key.
    EXPECT_EQ(NIRWithKey(C.First13, true), S);
  }
}

TEST(SysUtils, nir_validity) {
  // Only the first 15 characters are read. They must be 13 digits, with a 2A or 2B department
  // allowed in positions 6 and 7, followed by the matching key.
  struct Case { std::string_view S; bool Valid; } Cases[] = {
      {"295109912611193", true},
      {"295109912611193 and more", true},   // only the first 15 count
      {"295109912611192", false},
      {"29510991261119", false},            // 14 characters
      {"", false},
      {"180012A00412343", true},
      {"180012C00412343", false},
      {"18001A200412343", false},           // 'A' outside the department
      {"180013A00412343", false},           // 3A is no department
      {"29510991261 193", false},
      {"+29510991261193", false},
      {"2951099126111930", true},
  };
  for (auto C : Cases) EXPECT_EQ(IsValidNIR(C.S), C.Valid) << C.S;
}

TEST(SysUtils, nir_key_checks_lengths_before_writing) {
  // Index is the 1-based position of the key's first digit, and both digits must fit inside S: for
  // a length of 15, 1 to 14 are accepted while 0 and 15 are refused. The first 13 characters must
  // also form a number, or nothing is written.
  struct Case { std::string S; size_t Index; bool Written; } Cases[] = {
      {"2951099126111", 14, false},     // no room for the key
      {"2951099126111?", 14, false},    // room for one digit only
      {"295109912611", 13, false},      // fewer than 13 characters
      {"", 1, false},
      {"2951099126111??", 0, false},
      {"2951099126111??", 15, false},
      {"2951099126111??", 14, true},
      {"2951099126111??", 1, true},     // any place inside S
      {"29510991X6111??", 14, false},   // not a number
  };
  for (auto& C : Cases) {
    std::string Before = C.S;
    EXPECT_EQ(NIRKey(C.S, C.Index), C.Written) << Before << " @" << C.Index;
    if (!C.Written) {
      // A refused call leaves S exactly as it was.
      EXPECT_EQ(C.S, Before);
    }
  }
  std::string S = "2951099126111??";
  ASSERT_TRUE(NIRKey(S, 1));
  // Index 1 overwrites the first two characters with the key 93, computed from the original 13
  // characters.
  EXPECT_EQ(S, "9351099126111??");
}

TEST(SysUtils, nir_texts_keep_digits_and_the_corsican_letter) {
  // NIRWithKey keeps the digits, plus an A or B only when it lands as the 7th kept character. With
  // 13 kept it adds the key if AddKey is set and otherwise returns empty. With 15 kept it keeps
  // the given key unchecked, and any other count gives empty. NIRWithDash needs 15 kept and puts a
  // dash before the key.
  struct Case { std::string_view In; bool AddKey; std::string_view WithKey, WithDash; } Cases[] = {
      {"2 95 10 99 126 111", true, "295109912611193", ""},
      {"2 95 10 99 126 111", false, "", ""},
      {"2.95.10.99.126.111-93", false, "295109912611193", "2951099126111-93"},
      {"2 95 10 99 126 111 99", true, "295109912611199", "2951099126111-99"},  // key not checked
      {"1 80 01 2A 004 123", true, "180012A00412343", ""},
      {"1 80 01 2B 004 123 70", false, "180012B00412370", "180012B004123-70"},
      {"1 80 01 A2 004 123", true, "", ""},                // 'A' not 7th: skipped, 12 digits
      {"A1 80 01 2 004 123", true, "", ""},
      {"2 95 10 99 126 1111", true, "", ""},               // 14 digits
      {"2 95 10 99 126 111 93 1", true, "", ""},           // 16 digits
      {"1 80 01 3A 004 123", true, "", ""},                // 13 kept but not a number
      {"", true, "", ""},
      {"Nir: 2-95-10-99-126-111/93", false, "295109912611193", "2951099126111-93"},
  };
  for (auto C : Cases) {
    EXPECT_EQ(NIRWithKey(C.In, C.AddKey), C.WithKey) << C.In;
    EXPECT_EQ(NIRWithDash(C.In), C.WithDash) << C.In;
  }
  // SameNIR compares after the same cleaning; texts that clean to nothing, or to 13 characters
  // with no key, never count as the same.
  EXPECT_TRUE(SameNIR("2 95 10 99 126 111 93", "295109912611193"));
  EXPECT_TRUE(SameNIR("180012A00412343", "1.80.01.2A.004.123.43"));
  EXPECT_FALSE(SameNIR("295109912611193", "295109912611194"));
  EXPECT_FALSE(SameNIR("", ""));
  EXPECT_FALSE(SameNIR("2951099126111", "2951099126111"));
}

TEST(SysUtils, loose_dates_against_a_fixed_today) {
  // Today is passed in, which fixes the two-digit-year pivot: 25 and below read as 20xx, 26 and
  // above as 19xx. It also gives 2025 to a text that has no year.
  const TDateTime Today = Day(2025, 6, 15) + 0.5;
  // Digit-only texts of 4, 6 or 8 digits read as ddmm, ddmmyy or ddmmyyyy, while 5, 7 and 9 digits
  // fail. Years before 1850 fail. A time needs at least hours and minutes, and an invalid time is
  // dropped while the date is kept.
  struct Case { std::string_view Text; std::string_view Expected; } Cases[] = {
      {"010225", "2025-02-01 00:00:00"},
      {"01/02/30", "1930-02-01 00:00:00"},
      {"01/02/25", "2025-02-01 00:00:00"},
      {"01/02/26", "1926-02-01 00:00:00"},
      {"1/2/0", "2000-02-01 00:00:00"},
      {"2024-02-01 10:30", "2024-02-01 10:30:00"},
      {"0102", "2025-02-01 00:00:00"},
      {"01022024", "2024-02-01 00:00:00"},
      {"01011850", "1850-01-01 00:00:00"},
      {"  01.02.2024\t", "2024-02-01 00:00:00"},
      {"1 2 2024", "2024-02-01 00:00:00"},
      {"01/02-2024", "2024-02-01 00:00:00"},
      {"01/02/2024 10:30:15", "2024-02-01 10:30:15"},
      {"01/02/2024 7:5", "2024-02-01 07:05:00"},
      {"01/02/2024abc", "2024-02-01 00:00:00"},         // text after the date is ignored
      {"01-02-2024T10:30", "2024-02-01 00:00:00"},
      {"01/02/2024 10:30xyz", "2024-02-01 10:30:00"},   // and after the time
      {"01/02/2024 10:30:", "2024-02-01 10:30:00"},
      {"01/02/2024 25:00", "2024-02-01 00:00:00"},      // an invalid time is dropped
      {"01/02/2024 10:75:00", "2024-02-01 00:00:00"},
      {"29/02/2024", "2024-02-29 00:00:00"},
      {"31/02/2024", ""},
      {"29/02/2023", ""},
      {"01011849", ""},
      {"01/02/2024 10", ""},
      {"01/02/2024 abc", ""},
      {"01/02/2024 10:", ""},
      {"01//2024", ""},
      {"01/02", ""},
      {"01/02/", ""},
      {"1/2/99999", ""},
      {"1/2/0000000000000000002024", "2024-02-01 00:00:00"},  // leading zeros are no overflow
      {"1/2/2024 99999:00", ""},
      {"2024/13/01", ""},
      {"1900/02/01", ""},
      {"12345", ""},
      {"1234567", ""},
      {"123456789", ""},
      {"3201", ""},
      {"", ""},
      {"   ", ""},
      {"aujourd'hui", ""},
      {"-01/02/2024", ""},
  };
  for (auto C : Cases) {
    // D starts at 42, so a failed parse can be seen to reset it to 0.
    TDateTime D = 42;
    bool Ok = ParseDateLoose(C.Text, D, Today);
    EXPECT_EQ(Ok, !C.Expected.empty()) << '"' << C.Text << '"';
    if (Ok) {
      EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", D), C.Expected) << '"' << C.Text << '"';
    } else {
      EXPECT_EQ(D, 0) << '"' << C.Text << '"';
    }
  }
  TDateTime D;
  // Year-month-day order with dashes is read as well.
  ASSERT_TRUE(ParseDateLoose("2024-05-30", D, Today));
  EXPECT_EQ(D, Day(2024, 5, 30));
}

TEST(SysUtils, loose_dates_take_the_clock_year_by_default) {
  TDateTime D;
  ASSERT_TRUE(ParseDateLoose("0102", D));
  // Without a today argument the year comes from Now(), which is compared here rather than a fixed
  // year.
  EXPECT_EQ(DecodeDateTime(D).Year, DecodeDateTime(Now()).Year);
}

TEST(SysUtils, files_are_written_whole_and_read_back) {
  TestSupport::TempDir Dir;
  const std::string Name = (Dir / "doc.bin").string();
  // 200000 random bytes from seed 7 need not be valid UTF-8, yet FileToUTF8 must return them
  // unchanged, like FileToBytes.
  const std::string Bytes = TestSupport::RandomBytes(200000, 7);
  ASSERT_TRUE(UTF8ToFile(Name, Bytes));
  EXPECT_EQ(FileToBytes(Name), Bytes);
  EXPECT_EQ(FileToUTF8(Name), Bytes);
  struct stat Info;
  ASSERT_EQ(stat(Name.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);  // new files are private

  // Replacing keeps the file's permissions and leaves no temporary file behind.
  ASSERT_EQ(chmod(Name.c_str(), 0640), 0);
  // Rewriting an existing file keeps the 0640 set just before, not the 0600 given to a new file.
  ASSERT_TRUE(StringToFile(Name, "caf\xc3\xa9"));
  EXPECT_EQ(FileToBytes(Name), "caf\xc3\xa9");
  ASSERT_EQ(stat(Name.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0640u);
  ASSERT_TRUE(UTF8ToFile(Name, ""));
  EXPECT_EQ(FileToBytes(Name), "");
  EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
}

// A program log may hold a patient's data (a failed filing's error, what a
// web service was sent): it is the user's alone, whatever the umask.
TEST(SysUtils, program_logs_are_private) {
  // Under umask 022 a file created with the usual 0666 mode ends up readable by group and others.
  // The check below allows neither.
  const mode_t Umask = umask(022);
  // Returns the path of the written log, empty on failure.
  const std::string Name = WriteProgramLog(".private.log", "INS 284057511204537");
  umask(Umask);
  ASSERT_FALSE(Name.empty());
  struct stat Info;
  ASSERT_EQ(stat(Name.c_str(), &Info), 0);
  // 077 masks every group and other permission bit.
  EXPECT_EQ(Info.st_mode & 077, 0u);
  EXPECT_EQ(FileToBytes(Name), "INS 284057511204537");
  // No TempDir owns the log, so it is removed by hand.
  fs::remove(Name);
}

TEST(SysUtils, file_errors) {
  TestSupport::TempDir Dir;
  const std::string Missing = (Dir / "missing").string();
  try {
    FileToBytes(Missing);
    // FileToBytes throws std::system_error carrying errno and naming the file.
    FAIL() << "no error for a missing file";
  } catch (const std::system_error& E) {
    EXPECT_EQ(E.code().value(), ENOENT);
    EXPECT_NE(std::string(E.what()).find(Missing), std::string::npos);
  }
  EXPECT_THROW(FileToBytes(Dir.Path().string()), std::system_error);  // a folder
  // FileToUTF8 absorbs the same failures and returns an empty text.
  EXPECT_EQ(FileToUTF8(Missing), "");
  EXPECT_EQ(FileToUTF8(Dir.Path().string()), "");
  EXPECT_FALSE(UTF8ToFile((Dir / "no-such-folder" / "f").string(), "x"));
  // An empty file name fails without throwing.
  EXPECT_FALSE(StringToFile("", "x"));
  // A folder in the way is not replaced by a file.
  fs::create_directory(Dir / "sub");
  EXPECT_FALSE(UTF8ToFile((Dir / "sub").string(), "x"));
  EXPECT_TRUE(fs::is_directory(Dir / "sub"));
  // Only "sub" remains, so the refused write left no temporary file.
  EXPECT_EQ(EntriesIn(Dir.Path()), 1u);
}

// Only a regular file is read, and a file above the bound is refused from its
// size: nothing is read from a device that never ends.
TEST(SysUtils, only_regular_files_within_the_bound_are_read) {
  TestSupport::TempDir Dir;
  ASSERT_TRUE(UTF8ToFile((Dir / "ten").string(), "0123456789"));
  const struct {
    std::string Name;
    size_t MaxSize;
    int Error;  // 0: read
  } Cases[] = {{(Dir / "ten").string(), 10, 0},
               {(Dir / "ten").string(), 9, EFBIG},
               {Dir.Path().string(), MaxWholeFileSize, EISDIR},
               {"/dev/null", MaxWholeFileSize, EINVAL},
               {"/dev/zero", 100, EINVAL}};
  // MaxSize is an upper bound in bytes: ten bytes pass at 10 and fail with EFBIG at 9. A folder
  // gives EISDIR and the devices give EINVAL before any read, so /dev/zero can't run on.
  for (const auto& C : Cases) {
    try {
      EXPECT_EQ(FileToBytes(C.Name, C.MaxSize), "0123456789") << C.Name;
      // Reached only without an exception; a case that expects an error must not get here.
      EXPECT_EQ(C.Error, 0) << C.Name;
    } catch (const std::system_error& E) {
      EXPECT_EQ(E.code().value(), C.Error) << C.Name << " " << C.MaxSize;
    }
  }
}

TEST(SysUtils, temporary_files_are_new_empty_and_named_after_the_prefix) {
  TestSupport::TempDir Dir;
  // TMPDIR is saved and set back at the end, because setenv changes it for the whole process.
  const char* OldTmp = std::getenv("TMPDIR");
  std::string Saved = OldTmp ? OldTmp : "";
  setenv("TMPDIR", Dir.Path().c_str(), 1);
  // The name starts with the prefix cut to three characters, where a '/' becomes '_' and UTF-8
  // counts by characters, not bytes. Six more characters follow.
  struct Case { std::string_view Prefix, Start; } Cases[] = {
      {"DMPexport", "DMP"}, {"ab", "ab"}, {"", ""}, {"a/b/c", "a_b"}, {"\xc3\xa9t\xc3\xa9s", "\xc3\xa9t\xc3\xa9"},
  };
  std::vector<std::string> Names;
  for (auto C : Cases) {
    std::string Name = TempFileNameWithPrefix(C.Prefix);
    ASSERT_FALSE(Name.empty()) << C.Prefix;
    fs::path P(Name);
    EXPECT_EQ(P.parent_path(), Dir.Path());
    EXPECT_EQ(P.filename().string().substr(0, C.Start.size()), C.Start);
    // Start plus six: "DMPexport" gives a nine-character file name.
    EXPECT_EQ(P.filename().string().size(), C.Start.size() + 6);
    EXPECT_TRUE(fs::is_regular_file(P));
    EXPECT_EQ(fs::file_size(P), 0u);
    Names.push_back(Name);
  }
  // Two calls with the same prefix give different names.
  EXPECT_NE(TempFileNameWithPrefix("DMP"), TempFileNameWithPrefix("DMP"));
  setenv("TMPDIR", (Dir / "gone").c_str(), 1);
  // A temporary folder that is not there falls back to /tmp.
  std::string Fallback = TempFileNameWithPrefix("DMP");
  // The first eight characters show both the fallback folder and the prefix.
  EXPECT_EQ(Fallback.substr(0, 8), "/tmp/DMP");
  if (!Fallback.empty()) fs::remove(Fallback);
  if (OldTmp) setenv("TMPDIR", Saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(SysUtils, user_data_folder_needs_an_absolute_variable) {
  // XDG_DATA_HOME is used only when absolute. Otherwise HOME plus /.local/share is used, but only
  // when HOME is absolute. When neither holds, the result is empty.
  struct Case {
    const char* Xdg;
    const char* Home;
    std::string Folder;
  } Cases[] = {
      {"/xdg", "/home/u", "/xdg"},
      {"xdg", "/home/u", "/home/u/.local/share"},
      {nullptr, "/home/u", "/home/u/.local/share"},
      {"", "", ""},
      {"xdg", "home", ""},
      {nullptr, nullptr, ""},
  };
  const std::string Xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  const std::string Home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // A null value unsets the variable, so both unset and empty values get tested.
  auto Set = [](const char* Name, const char* Value) { Value ? setenv(Name, Value, 1) : unsetenv(Name); };
  for (const Case& C : Cases) {
    Set("XDG_DATA_HOME", C.Xdg);
    Set("HOME", C.Home);
    EXPECT_EQ(UserDataFolder(), C.Folder) << (C.Xdg ? C.Xdg : "(unset)") << " " << (C.Home ? C.Home : "(unset)");
  }
  // A variable that was empty at the start comes back unset rather than empty.
  Set("XDG_DATA_HOME", Xdg.empty() ? nullptr : Xdg.c_str());
  Set("HOME", Home.empty() ? nullptr : Home.c_str());
}

TEST(SysUtils, import_folder_gets_its_trailing_delimiter_once) {
  struct Case { std::string In, Out; } Cases[] = {
      {"", ""}, {"/home/u/import", "/home/u/import/"}, {"/home/u/import/", "/home/u/import/"}, {"/", "/"},
  };
  // EnsureTrailingBackslash appends '/' only to a non-empty Path that lacks one, and leaves Icon
  // and Hint unchanged.
  for (auto& C : Cases) {
    TDocImport DocImport{C.In, "/opt/carvelin/Carvelin2,0", "Exporter le document vers DocImport"};
    EnsureTrailingBackslash(DocImport);
    EXPECT_EQ(DocImport.Path, C.Out);
    EXPECT_EQ(DocImport.Icon, "/opt/carvelin/Carvelin2,0");
    EXPECT_EQ(DocImport.Hint, "Exporter le document vers DocImport");
  }
}

namespace {

// The VmFlags of the mapping that holds Address, from /proc/self/smaps.
std::string MappingFlags(const void* Address) {
  std::ifstream Maps("/proc/self/smaps");
  // The address as an integer, to compare with the hex bounds of each mapping.
  const auto At = reinterpret_cast<uintptr_t>(Address);
  bool Inside = false;
  for (std::string Line; std::getline(Maps, Line);) {
    uintptr_t From = 0, To = 0;
    char Dash = 0;
    std::istringstream Head(Line);
    // A line that parses as "from-to" starts a new mapping and records whether At lies inside it;
    // the next VmFlags line within that mapping is returned. An address in no mapping gives an
    // empty text.
    if (Head >> std::hex >> From >> Dash >> To && Dash == '-') Inside = From <= At && At < To;
    else if (Inside && Line.rfind("VmFlags:", 0) == 0) return Line;
  }
  return {};
}

}  // namespace

TEST(SysUtils, large_buffers_are_advised_for_huge_pages_small_ones_left_alone) {
  if (!fs::exists("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no huge pages in this kernel";
  // 2 MiB, the huge page size this test works with.
  constexpr size_t Huge = size_t(2) << 20;
  // Four huge pages leave room for an aligned start, at most 2 MiB past Base, plus the two whole
  // pages the second call covers.
  const size_t Size = 4 * Huge;
  void* Map = mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(Map, MAP_FAILED);
  char* Base = static_cast<char*>(Map);
  // Less than one whole aligned huge page inside: no advice.
  const uintptr_t Aligned = (reinterpret_cast<uintptr_t>(Base) + Huge - 1) & ~uintptr_t(Huge - 1);
  char* Page = reinterpret_cast<char*>(Aligned);
  // Page+1 to Page+1+Huge holds no whole aligned huge page, so nothing is advised.
  AdviseLargeBuffer(Page + 1, Huge);
  // " hg" in VmFlags marks memory advised with MADV_HUGEPAGE.
  EXPECT_EQ(MappingFlags(Page).find(" hg"), std::string::npos) << MappingFlags(Page);
  // An unaligned buffer spanning whole huge pages: those pages are advised.
  AdviseLargeBuffer(Page + 1, 2 * Huge);
  // Page+1 with 2*Huge covers Page+Huge to Page+2*Huge entirely, so that page carries the flag
  // while Page itself is only partly covered.
  EXPECT_NE(MappingFlags(Page + Huge).find(" hg"), std::string::npos) << MappingFlags(Page + Huge);
  // Called with zero length; no effect is checked.
  AdviseLargeBuffer(Base, 0);
  munmap(Map, Size);
}
