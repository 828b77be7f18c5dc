/*
 * Wraps the SQLite C API in two classes: TSQLite3 owns a connection, and TSQLite3Stmt owns one
 * prepared statement with its cursor state. Open configures the connection to distrust the file's
 * schema and runs a quick integrity check. PrepareSQL fills a TSQLite3Stmt, which Fetch steps and
 * the As accessors read. Records described by TTypeInfo are mapped to columns by field name:
 * LoadRecord, InsertType and UpdateType generate SELECT, INSERT and UPDATE text, keep each
 * prepared statement with its field plans in a small most-recently-used cache, and move values
 * through BindField and ReadField. Dates travel as text, and failures are thrown as ESQLite3Error
 * with the SQLite code.
 */
#include "Vantrel.SQLite.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "Vantrel.UTF8.Utils.h"

namespace Vantrel {

namespace {

// Mapping statements kept prepared per connection.
constexpr size_t MaxCachedStatements = 16;
// Concurrent writers (a second instance of the program on the same file)
// wait this long for the lock before a step fails with SQLITE_BUSY.
constexpr int BusyTimeoutMs = 5000;

std::string CodeText(std::string_view Prefix, int Code) { return std::string(Prefix) + std::to_string(Code); }

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Writes the last two decimal digits of V, zero-padded: 7 gives "07" and 2024 gives "24".
void Put2(std::string& S, int V) {
  S.push_back(char('0' + V / 10 % 10));
  S.push_back(char('0' + V % 10));
}

enum class TValueKind { Ordinal, Date, OtherFloat, String8, String16, Int64, Other };

// Sorts type kinds by how they are stored. Ordinal kinds become integers, floats only count as
// dates when GetDateTimeKind marks them, and 8-bit and 16-bit strings become text. Other kinds are
// rejected later by BindField or ReadField.
TValueKind KindOf(const TTypeInfo* Type) {
  switch (Type->Kind) {
    case TTypeKind::tkInteger:
    case TTypeKind::tkChar:
    case TTypeKind::tkWChar:
    case TTypeKind::tkEnumeration: return TValueKind::Ordinal;
    case TTypeKind::tkFloat: return GetDateTimeKind(Type) ? TValueKind::Date : TValueKind::OtherFloat;
    case TTypeKind::tkLString: return TValueKind::String8;
    case TTypeKind::tkUString: return TValueKind::String16;
    case TTypeKind::tkInt64: return TValueKind::Int64;
    default: return TValueKind::Other;
  }
}

// A NULL column gives an empty view. The length is asked for after sqlite3_column_text, so it
// counts the UTF-8 form of the value.
std::string_view ColumnText(sqlite3_stmt* S, int Index) {
  const auto* P = reinterpret_cast<const char*>(sqlite3_column_text(S, Index));
  return P ? std::string_view(P, size_t(sqlite3_column_bytes(S, Index))) : std::string_view();
}

// The user's text for a failure of the file itself (disk full, read-only,
// damaged, input/output): it names the file and keeps SQLite's detail
// after it; other failures keep Fallback.
std::string FailureText(int Code, std::string_view File, std::string_view Detail, std::string Fallback) {
  std::string_view Before, After;
  // Checked on the full extended code before the primary codes are matched.
  if (Code == SQLITE_READONLY_DBMOVED) {
    // The file was deleted or renamed under the open connection: it is not read-only.
    Before = "La base locale", After = " a été supprimée ou déplacée pendant son utilisation : impossible d'y écrire";
  } else switch (Code & 0xFF) {
    case SQLITE_FULL: Before = "Disque plein : la base locale", After = " ne peut plus être écrite"; break;
    case SQLITE_READONLY: Before = "La base locale", After = " est en lecture seule : impossible d'y écrire"; break;
    case SQLITE_CANTOPEN:
      Before = "La base locale", After = " ne peut pas être ouverte ou écrite : vérifiez son dossier et ses droits";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: Before = "La base locale", After = " est endommagée"; break;
    case SQLITE_IOERR: Before = "Erreur d'accès au disque pour la base locale"; break;
    default: return Fallback;
  }
  std::string Text(Before);
  // The text reads Before, then « File », then After, then the detail in parentheses; an empty
  // File drops the quoted name.
  if (!File.empty()) Text.append(" « ").append(File).append(" »");
  return Text.append(After).append(" (").append(Detail).append(")");
}

[[noreturn]] void RaiseFailure(sqlite3* Db, int Code, std::string Fallback) {
  const char* File = sqlite3_db_filename(Db, "main");
  // The extended code tells apart the cases one primary code covers.
  const int Extended = sqlite3_extended_errcode(Db);
  // The extended code is used only when its primary part matches Code; otherwise Code is passed on
  // as given.
  const int Case = (Extended & 0xFF) == (Code & 0xFF) ? Extended : Code;
  throw ESQLite3Error(FailureText(Case, File ? File : "", sqlite3_errmsg(Db), std::move(Fallback)), Code);
}

// One step with the layer's error texts; true when a row came.
bool Step(sqlite3_stmt* S) {
  int R = sqlite3_step(S);
  switch (R) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    // Plain errors and constraint violations get short fixed texts; every other code goes through
    // RaiseFailure, so failures of the file itself name the database.
    case SQLITE_ERROR: throw ESQLite3Error("Fetch error", R);
    case SQLITE_CONSTRAINT: throw ESQLite3Error("Constraint error", R);
    default: RaiseFailure(sqlite3_db_handle(S), R, CodeText("sqlite3_step error #", R));
  }
}

// The message reads "<Call> error #<code>" and carries the code.
void CheckBind(int R, std::string_view Call) {
  if (R != SQLITE_OK) throw ESQLite3Error(CodeText(std::string(Call) + " error #", R), R);
}

// What the mapping needs of one field, worked out once per kept statement.
struct TFieldPlan {
  TValueKind Kind;
  const TTypeInfo* Type;
  void* (*Address)(void* Instance);
};

// A field without type information makes the whole record unplannable, so the statement is never
// prepared or cached.
TFieldPlan PlanOf(const TRecordField& F) {
  const TTypeInfo* T = F.TypeInfo();
  if (!T) throw ESQLite3Error("No type information for " + std::string(F.Name));
  return {KindOf(T), T, F.Address};
}

// Binds one record field as a parameter; the field's storage outlives the
// step (the caller resets the statement and clears the bindings before the
// record can change).
void BindField(sqlite3_stmt* S, int Index, const TFieldPlan& Plan, const void* Rec) {
  const TTypeInfo* Type = Plan.Type;
  // Address takes a non-const pointer; the field is only read here.
  const void* Data = Plan.Address(const_cast<void*>(Rec));
  switch (Plan.Kind) {
    case TValueKind::Ordinal:
      CheckBind(sqlite3_bind_int64(S, Index, GetOrdinal(Type, Data)), "sqlite3_bind_int64");
      return;
    case TValueKind::Date: {
      TDateTime V = *static_cast<const TDateTime*>(Data);
      // A zero TDateTime is stored as NULL. Reading NULL yields an empty text, which
      // SQLiteTextToDateTime turns back into 0, so zero round-trips.
      if (V == 0) {
        CheckBind(sqlite3_bind_null(S, Index), "sqlite3_bind_null");
      } else {
        std::string Text = SQLiteDateTimeText(V, GetDateTimeKind(Type));
        // SQLITE_TRANSIENT makes SQLite copy the text, since Text is destroyed when this case
        // returns.
        CheckBind(sqlite3_bind_text(S, Index, Text.data(), int(Text.size()), SQLITE_TRANSIENT),
                  "sqlite3_bind_text16");
      }
      return;
    }
    case TValueKind::String8: {
      const auto& Str = *static_cast<const std::string*>(Data);
      // The length is passed to SQLite as an int.
      if (Str.size() > size_t(INT_MAX)) throw ESQLite3Error("sqlite3_bind_text16 error #18", SQLITE_TOOBIG);
      // An empty string is bound as NULL, not as empty text; a non-empty one is bound from the
      // record's own bytes without a copy.
      CheckBind(Str.empty() ? sqlite3_bind_null(S, Index)
                            : sqlite3_bind_text(S, Index, Str.data(), int(Str.size()), SQLITE_STATIC),
                "sqlite3_bind_text16");
      return;
    }
    case TValueKind::String16: {
      const auto& Str = *static_cast<const std::u16string*>(Data);
      // The UTF-8 copy dies on return, hence SQLITE_TRANSIENT.
      std::string Text = UTF16ToUTF8(Str);
      CheckBind(Text.empty() ? sqlite3_bind_null(S, Index)
                             : sqlite3_bind_text(S, Index, Text.data(), int(Text.size()), SQLITE_TRANSIENT),
                "sqlite3_bind_text16");
      return;
    }
    case TValueKind::Int64: {
      int64_t V;
      std::memcpy(&V, Data, sizeof V);  // UInt64 keeps its bits
      CheckBind(sqlite3_bind_int64(S, Index, V), "sqlite3_bind_int64");
      return;
    }
    // Non-date floats and unsupported kinds fall through to the throw below.
    case TValueKind::OtherFloat:
    case TValueKind::Other: break;
  }
  throw ESQLite3Error("Can't set " + std::string(Type->Name));
}

void ReadField(sqlite3_stmt* S, int Column, const TFieldPlan& Plan, void* Rec) {
  const TTypeInfo* Type = Plan.Type;
  void* Data = Plan.Address(Rec);
  switch (Plan.Kind) {
    // A NULL column reads as 0 for ordinals and Int64 fields, and as an empty string for text
    // fields.
    case TValueKind::Ordinal: SetOrdinal(Type, Data, sqlite3_column_int64(S, Column)); return;
    case TValueKind::Date: {
      TDateTime V = SQLiteTextToDateTime(ColumnText(S, Column));
      std::memcpy(Data, &V, sizeof V);
      return;
    }
    // Floats that are not dates cannot be read into a record.
    case TValueKind::OtherFloat: throw ESQLite3Error("Can't set " + std::string(Type->Name));
    case TValueKind::String8: static_cast<std::string*>(Data)->assign(ColumnText(S, Column)); return;
    case TValueKind::String16: *static_cast<std::u16string*>(Data) = UTF8ToUTF16(ColumnText(S, Column)); return;
    case TValueKind::Int64: {
      int64_t V = sqlite3_column_int64(S, Column);
      std::memcpy(Data, &V, sizeof V);
      return;
    }
    case TValueKind::Other: break;
  }
  throw ESQLite3Error("Unsupported target type " + std::string(Type->Name));
}

void RequireRecord(const TTypeInfo* Type, std::string_view Operation) {
  if (!Type || Type->Kind != TTypeKind::tkRecord)
    throw ESQLite3Error("TSQLite3." + std::string(Operation) + " expected Record");
}

// Only a field named exactly rowid with Int64 type counts as the row id.
bool IsRowIdField(const TRecordField& F) {
  const TTypeInfo* T = F.TypeInfo();
  return F.Name == "rowid" && T && T->Kind == TTypeKind::tkInt64;
}

// Quoting lets field names that are SQL keywords serve as column names.
void AppendQuotedName(std::string& SQL, std::string_view Name) {
  SQL.push_back('"');
  SQL.append(Name);
  SQL.push_back('"');
}

// Lists every record field in declaration order, so result column i is field i. Where supplies the
// rest of the statement verbatim, such as FROM and a condition.
std::string SelectText(const TTypeInfo* Type, std::string_view Where) {
  RequireRecord(Type, "FetchType");
  std::string SQL = "SELECT ";
  bool First = true;
  for (const TRecordField& F : GetRecordFields(Type)) {
    if (!First) SQL += ", ";
    First = false;
    AppendQuotedName(SQL, F.Name);
  }
  SQL += ' ';
  SQL += Where;
  return SQL;
}

// Leaves a kept statement reset, without bindings, however its use ended.
struct TStmtUse {
  sqlite3_stmt* S;
  ~TStmtUse() {
    sqlite3_reset(S);
    sqlite3_clear_bindings(S);
  }
};

}  // namespace

// ---- Text dates ----

TDateTime SQLiteTextToDateTime(std::string_view Text) {
  // Group reads up to Digits digits, then skips one non-digit separator. Text of the form
  // YYYY-MM-DD HH:MM:SS gives its six numbers in turn, and a missing group reads as 0, so a date
  // alone gives midnight.
  size_t Pos = 0;
  auto Group = [&](int Digits) {
    int V = 0;
    for (int K = 0; K < Digits && Pos < Text.size() && IsDigit(Text[Pos]); ++K) V = V * 10 + (Text[Pos++] - '0');
    if (Pos < Text.size() && !IsDigit(Text[Pos])) ++Pos;  // the separator
    return V;
  };
  TDateTime Date = 0, Time = 0;
  // Two digits and a colon mark a time without a date, as Kind 2 writes it; an invalid time gives
  // 0.
  if (Text.size() >= 3 && IsDigit(Text[0]) && IsDigit(Text[1]) && Text[2] == ':') {
    int H = Group(2), N = Group(2), Sec = Group(2);
    return TryEncodeTime(H, N, Sec, 0, Time) ? Time : 0;
  }
  int Y = Group(4), M = Group(2), D = Group(2);
  int H = Group(2), N = Group(2), Sec = Group(2);
  // A year of 0 means empty or non-numeric text. Any invalid part makes the whole value 0, the
  // same as NULL.
  if (Y == 0 || !TryEncodeDate(Y, M, D, Date) || !TryEncodeTime(H, N, Sec, 0, Time)) return 0;
  return ComposeDateTime(Date, Time);
}

// Kind 1 writes the date only, Kind 2 the time only, and any other value both. Fractions of a
// second are dropped, and the year is written as two two-digit pairs, Year / 100 then Year.
std::string SQLiteDateTimeText(TDateTime Value, int Kind) {
  TDateParts P = DecodeDateTime(Value);
  std::string S;
  S.reserve(19);
  if (Kind != 2) {
    Put2(S, P.Year / 100);
    Put2(S, P.Year);
    S.push_back('-');
    Put2(S, P.Month);
    S.push_back('-');
    Put2(S, P.Day);
    if (Kind == 1) return S;
    S.push_back(' ');
  }
  Put2(S, P.Hour);
  S.push_back(':');
  Put2(S, P.Minute);
  S.push_back(':');
  Put2(S, P.Second);
  return S;
}

// ---- TSQLite3Stmt ----

TSQLite3Stmt::~TSQLite3Stmt() { Close(); }

TSQLite3Stmt::TSQLite3Stmt(TSQLite3Stmt&& Other) noexcept { *this = std::move(Other); }

TSQLite3Stmt& TSQLite3Stmt::operator=(TSQLite3Stmt&& Other) noexcept {
  if (this != &Other) {
    // This object's own statement is finalized first. Other's handle and map type are nulled, so
    // Other's destructor finalizes nothing.
    Close();
    FSQL = std::move(Other.FSQL);
    FHandle = std::exchange(Other.FHandle, nullptr);
    FBof = Other.FBof;
    FEof = Other.FEof;
    FFields = std::move(Other.FFields);
    FMapType = std::exchange(Other.FMapType, nullptr);
    FMap = std::move(Other.FMap);
  }
  return *this;
}

// Field names and types are captured on the first step only, while FBof is set. The types are
// those of the first row's values, and a statement that yields no row keeps the empty list Close
// left.
bool TSQLite3Stmt::Fetch() {
  if (!FHandle) throw ESQLite3Error(CodeText("sqlite3_step error #", SQLITE_MISUSE), SQLITE_MISUSE);
  bool Row = Step(FHandle);
  FEof = !Row;
  if (FBof) {
    FBof = false;
    if (Row) {
      int Count = sqlite3_column_count(FHandle);
      FFields.clear();
      FFields.reserve(size_t(Count));
      for (int I = 0; I < Count; ++I) {
        const char* Name = sqlite3_column_name(FHandle, I);
        FFields.push_back({Name ? Name : "", TSQLite3FieldType(sqlite3_column_type(FHandle, I))});
      }
    }
  }
  return Row;
}

// Also drops the record map, so a statement prepared again into this object rebuilds it.
void TSQLite3Stmt::Close() {
  if (FHandle) sqlite3_finalize(FHandle);
  FHandle = nullptr;
  FFields.clear();
  FSQL.clear();
  FMapType = nullptr;
  FMap.clear();
}

// Rewinds the statement only; the bound parameters stay.
void TSQLite3Stmt::Reset() {
  int R = sqlite3_reset(FHandle);
  if (R != SQLITE_OK) RaiseFailure(sqlite3_db_handle(FHandle), R, CodeText("sqlite3_reset error #", R));
}

// Index is zero-based and must be below the result's column count; an unprepared statement fails
// the same way.
void TSQLite3Stmt::CheckColumn(int Index) const {
  if (!FHandle || Index < 0 || Index >= sqlite3_column_count(FHandle))
    throw ESQLite3Error("Column index out of range: " + std::to_string(Index), SQLITE_RANGE);
}

std::string TSQLite3Stmt::AsString(int Index) const {
  CheckColumn(Index);
  return std::string(ColumnText(FHandle, Index));
}

int32_t TSQLite3Stmt::AsInteger(int Index) const {
  CheckColumn(Index);
  return sqlite3_column_int(FHandle, Index);
}

int64_t TSQLite3Stmt::AsInt64(int Index) const {
  CheckColumn(Index);
  return sqlite3_column_int64(FHandle, Index);
}

TDateTime TSQLite3Stmt::AsDateTime(int Index) const {
  CheckColumn(Index);
  return SQLiteTextToDateTime(ColumnText(FHandle, Index));
}

TBytes TSQLite3Stmt::AsBytes(int Index) const {
  CheckColumn(Index);
  const void* P = sqlite3_column_blob(FHandle, Index);
  int N = sqlite3_column_bytes(FHandle, Index);
  // A NULL or zero-length blob gives an empty TBytes.
  return N > 0 && P ? TBytes(std::string(static_cast<const char*>(P), size_t(N))) : TBytes();
}

void TSQLite3Stmt::SetParamAsString(int Index, std::string_view Value) {
  if (Value.size() > size_t(INT_MAX)) throw ESQLite3Error("sqlite3_bind_text16 error #18", SQLITE_TOOBIG);
  CheckBind(sqlite3_bind_text(FHandle, Index, Value.data(), int(Value.size()), SQLITE_TRANSIENT),
            "sqlite3_bind_text16");
}

void TSQLite3Stmt::SetParamAsBytes(int Index, std::string_view Bytes) {
  if (Bytes.size() > size_t(INT_MAX)) throw ESQLite3Error("sqlite3_bind_blob error #18", SQLITE_TOOBIG);
  CheckBind(sqlite3_bind_blob(FHandle, Index, Bytes.data(), int(Bytes.size()), SQLITE_TRANSIENT),
            "sqlite3_bind_blob");
}

void TSQLite3Stmt::SetParamAsInt64(int Index, int64_t Value) {
  CheckBind(sqlite3_bind_int64(FHandle, Index, Value), "sqlite3_bind_int64");
}

// Stored as text, in the format the record mapping reads back.
void TSQLite3Stmt::SetParamAsDateTime(int Index, TDateTime Date) {
  SetParamAsString(Index, SQLiteDateTimeText(Date));
}

// An int64_t value binds as an integer; any other value is taken as a string_view.
void TSQLite3Stmt::Bind(int Index, const TSQLite3Param& Value) {
  if (const auto* I = std::get_if<int64_t>(&Value))
    SetParamAsInt64(Index, *I);
  else
    SetParamAsString(Index, std::get<std::string_view>(Value));
}

// Fields are matched to result columns by exact name, once per record type. FMap keeps the column
// indices until a different type is read or the statement is closed. Fields without a column of
// their name are left untouched.
void TSQLite3Stmt::ReadRecord(const TTypeInfo* Type, void* Rec) {
  RequireRecord(Type, "ReadRecord");
  if (!FHandle || FBof || FEof) throw ESQLite3Error("No current row", SQLITE_MISUSE);
  auto Fields = GetRecordFields(Type);
  if (FMapType != Type) {
    int Count = sqlite3_column_count(FHandle);
    FMap.assign(Fields.size(), -1);
    for (size_t F = 0; F < Fields.size(); ++F)
      for (int C = 0; C < Count; ++C)
        if (const char* Name = sqlite3_column_name(FHandle, C); Name && Fields[F].Name == Name) {
          FMap[F] = C;
          break;
        }
    FMapType = Type;
  }
  for (size_t F = 0; F < Fields.size(); ++F)
    if (FMap[F] >= 0) ReadField(FHandle, FMap[F], PlanOf(Fields[F]), Rec);
}

// ---- TSQLite3 ----

struct TSQLite3::TCachedStmt {
  // An entry is found by Type, Op ('S', 'I' or 'U') and Tail, which holds the WHERE text or the
  // table name.
  const TTypeInfo* Type = nullptr;
  char Op = 0;
  std::string Tail;
  TSQLite3Stmt Stmt;
  // Select: every field, field i in column i. Insert and update: the bound
  // fields in parameter order.
  std::vector<TFieldPlan> Plan;
  void* (*RowId)(void* Instance) = nullptr;  // the Int64 rowid field, when there is one
};

TSQLite3::TSQLite3() = default;

TSQLite3::~TSQLite3() {
  // Emptying the cache first finalizes its statements before the connection is closed.
  FCache.clear();
  if (FHandle) sqlite3_close_v2(FHandle);  // statements still open keep it until they go
}

TSQLite3::TSQLite3(TSQLite3&& Other) noexcept { *this = std::move(Other); }

TSQLite3& TSQLite3::operator=(TSQLite3&& Other) noexcept {
  if (this != &Other) {
    FCache.clear();
    if (FHandle) sqlite3_close_v2(FHandle);
    FHandle = std::exchange(Other.FHandle, nullptr);
    FFileName = std::move(Other.FFileName);
    FCache = std::move(Other.FCache);
  }
  return *this;
}

void TSQLite3::Open(const std::string& AFileName) {
  // Reopening closes the current connection first. While statements outside the cache remain
  // unfinalized the close fails, and nothing is opened.
  if (FHandle && !Close()) throw ESQLite3Error("unable to close due to unfinalized statements", SQLITE_BUSY);
  sqlite3* H = nullptr;
  int R = sqlite3_open_v2(AFileName.c_str(), &H, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (R != SQLITE_OK) {
    // sqlite3_open_v2 may return a handle even on failure. Its message is read before it is
    // closed, and sqlite3_close accepts a null handle.
    std::string Detail = H ? sqlite3_errmsg(H) : sqlite3_errstr(R);
    std::string Message = FailureText(R, AFileName, Detail, Detail);
    sqlite3_close(H);
    throw ESQLite3Error(Message, R);
  }
  // With double-quoted strings refused in DML, a misspelled quoted column name is an error rather
  // than a string literal.
  sqlite3_db_config(H, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
  // The file comes from the disk, not from us: its schema is not trusted.
  // Nothing here creates triggers, so one found in the file was planted and
  // never runs; defensive mode refuses writes to the schema table and other
  // ways of damaging the file through SQL.
  sqlite3_db_config(H, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(H, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(H, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_busy_timeout(H, BusyTimeoutMs);
  FHandle = H;
  FFileName = AFileName;
  // A failed check closes the connection again, so the object is not left open on that file.
  try {
    CheckIntegrity();
  } catch (...) {
    Close();
    throw;
  }
}

// A damaged page is reported at opening rather than by later reads while
// writes go on around it.
void TSQLite3::CheckIntegrity() {
  TSQLite3Stmt Stmt;
  // quick_check(1) stops at the first problem and returns one row reading "ok" when there is none.
  // Any other text, or no row, is reported as damage with that text as the detail.
  PrepareSQL("PRAGMA quick_check(1)", Stmt);
  std::string Verdict = Stmt.Fetch() ? Stmt.AsString(0) : std::string();
  if (Verdict != "ok") throw ESQLite3Error(FailureText(SQLITE_CORRUPT, FFileName, Verdict, {}), SQLITE_CORRUPT);
}

bool TSQLite3::Close() {
  if (!FHandle) return true;
  // A failed close keeps the handle and file name, so the object stays open and usable.
  FCache.clear();
  if (sqlite3_close(FHandle) != SQLITE_OK) return false;
  FHandle = nullptr;
  FFileName.clear();
  return true;
}

void TSQLite3::CheckOpen() const {
  if (!FHandle) throw ESQLite3Error("Database not open", SQLITE_MISUSE);
}

void TSQLite3::ExecSQL(std::string_view SQL) {
  TSQLite3Stmt Stmt;
  PrepareSQL(SQL, Stmt);
  Stmt.Fetch();
}

void TSQLite3::PrepareSQL(std::string_view SQL, TSQLite3Stmt& Stmt) {
  CheckOpen();
  Stmt.Close();
  // The length is passed to SQLite as an int.
  if (SQL.size() > size_t(INT_MAX)) throw ESQLite3Error("string or blob too big", SQLITE_TOOBIG);
  Stmt.FSQL = SQL;
  sqlite3_stmt* S = nullptr;
  int R = sqlite3_prepare_v2(FHandle, SQL.data(), int(SQL.size()), &S, nullptr);
  if (R != SQLITE_OK) RaiseFailure(FHandle, R, sqlite3_errmsg(FHandle));
  if (!S) throw ESQLite3Error("Empty statement", SQLITE_MISUSE);  // blanks or a comment only
  Stmt.FHandle = S;
  // FBof makes the next Fetch capture the column names.
  Stmt.FBof = true;
  Stmt.FEof = false;
}

int64_t TSQLite3::LastInsertID() const {
  CheckOpen();
  return sqlite3_last_insert_rowid(FHandle);
}

// Doubles each single quote, as SQL writes one inside a literal: it's becomes it''s.
std::string TSQLite3::Encode(std::string_view Str) {
  std::string Out;
  Out.reserve(Str.size());
  for (char C : Str) {
    Out.push_back(C);
    if (C == '\'') Out.push_back('\'');
  }
  return Out;
}

std::string TSQLite3::Quote(std::string_view Str) { return "'" + Encode(Str) + "'"; }

bool TSQLite3::FieldExists(std::string_view Table, std::string_view Field) {
  TSQLite3Stmt Stmt;
  // Column 1 of the table_info rows holds the column name.
  PrepareSQL("PRAGMA table_info(" + std::string(Table) + ")", Stmt);
  while (Stmt.Fetch())
    if (SameText(Stmt.AsString(1), Field)) return true;
  return false;
}

void TSQLite3::AddField(std::string_view Table, std::string_view Field) {
  // The column is added only when FieldExists finds none of that name, so repeated calls add it
  // once.
  if (!FieldExists(Table, Field)) ExecSQL("ALTER TABLE " + std::string(Table) + " ADD " + std::string(Field));
}

TSQLite3::TCachedStmt& TSQLite3::Cached(const TTypeInfo* Type, char Op, std::string_view Tail) {
  // A hit is rotated to the front, so the vector runs from most to least recently used.
  auto It = std::find_if(FCache.begin(), FCache.end(),
                         [&](const auto& C) { return C->Type == Type && C->Op == Op && C->Tail == Tail; });
  if (It != FCache.end()) {
    std::rotate(FCache.begin(), It, It + 1);
    return *FCache.front();
  }
  auto Entry = std::make_unique<TCachedStmt>();
  Entry->Type = Type;
  Entry->Op = Op;
  Entry->Tail = Tail;
  std::string SQL;
  if (Op == 'S') {
    SQL = SelectText(Type, Tail);
    // Every field is planned, matching the column order SelectText produced.
    for (const TRecordField& F : GetRecordFields(Type)) Entry->Plan.push_back(PlanOf(F));
  } else if (Op == 'I') {
    RequireRecord(Type, "InsertType");
    SQL = "INSERT INTO " + std::string(Tail) + " ( ";
    std::string Values = ") VALUES( ";
    for (const TRecordField& F : GetRecordFields(Type)) {
      // Any field named rowid is left out of the INSERT, so SQLite assigns the row id; only an
      // Int64 one receives it afterwards.
      if (F.Name == "rowid") {
        if (IsRowIdField(F)) Entry->RowId = F.Address;
        continue;
      }
      // Each listed column adds one plan, so an empty Plan marks the first column.
      if (!Entry->Plan.empty()) {
        SQL += ", ";
        Values += ", ";
      }
      AppendQuotedName(SQL, F.Name);
      Values += '?';
      Entry->Plan.push_back(PlanOf(F));
    }
    SQL += Values + ")";
  } else {
    RequireRecord(Type, "UpdateType");
    SQL = "UPDATE " + std::string(Tail) + " SET ";
    for (const TRecordField& F : GetRecordFields(Type)) {
      // Only the Int64 rowid field is excluded and used in the WHERE clause; any other field is
      // SET.
      if (IsRowIdField(F)) {
        Entry->RowId = F.Address;
        continue;
      }
      if (!Entry->Plan.empty()) SQL += ", ";
      AppendQuotedName(SQL, F.Name);
      SQL += " = ?";
      Entry->Plan.push_back(PlanOf(F));
    }
    SQL += " WHERE rowid = ?";
  }
  // A failed prepare throws before the cache is touched, and the new entry is discarded.
  PrepareSQL(SQL, Entry->Stmt);
  // At the limit, the least recently used statement at the back is finalized to make room.
  if (FCache.size() >= MaxCachedStatements) FCache.pop_back();
  FCache.insert(FCache.begin(), std::move(Entry));
  return *FCache.front();
}

void TSQLite3::FetchType(const TTypeInfo* Type, std::string_view Where, TSQLite3Stmt& Stmt) {
  // Not cached: the caller's statement is prepared afresh on every call.
  PrepareSQL(SelectText(Type, Where), Stmt);
}

bool TSQLite3::LoadRecord(const TTypeInfo* Type, void* Rec, std::string_view Where,
                          std::initializer_list<TSQLite3Param> Params) {
  RequireRecord(Type, "FetchType");
  TCachedStmt& C = Cached(Type, 'S', Where);
  TStmtUse Use{C.Stmt.FHandle};
  int Index = 0;
  // Parameters are numbered from 1 in list order.
  for (const TSQLite3Param& P : Params) C.Stmt.Bind(++Index, P);
  // Only the first row is read; an empty result returns false and leaves the record untouched.
  if (!C.Stmt.Fetch()) return false;
  // Field i is read from column i, as SelectText laid them out.
  for (size_t I = 0; I < C.Plan.size(); ++I) ReadField(C.Stmt.FHandle, int(I), C.Plan[I], Rec);
  return true;
}

int64_t TSQLite3::InsertType(const TTypeInfo* Type, void* Rec, std::string_view Table) {
  RequireRecord(Type, "InsertType");
  TCachedStmt& C = Cached(Type, 'I', Table);
  TStmtUse Use{C.Stmt.FHandle};
  for (size_t I = 0; I < C.Plan.size(); ++I) BindField(C.Stmt.FHandle, int(I + 1), C.Plan[I], Rec);
  C.Stmt.Fetch();
  // Read from the connection after the step, then written into the record when the type has an
  // Int64 rowid field.
  int64_t Id = sqlite3_last_insert_rowid(FHandle);
  if (C.RowId) std::memcpy(C.RowId(Rec), &Id, sizeof Id);
  return Id;
}

void TSQLite3::UpdateType(const TTypeInfo* Type, const void* Rec, std::string_view Table) {
  RequireRecord(Type, "UpdateType");
  // An Id of 0 is refused, whether the field is missing or holds 0.
  int64_t Id = 0;
  for (const TRecordField& F : GetRecordFields(Type))
    if (IsRowIdField(F)) std::memcpy(&Id, F.Data(Rec), sizeof Id);
  if (Id == 0) throw ESQLite3Error("TSQLite3.UpdateType rowid is missing");
  TCachedStmt& C = Cached(Type, 'U', Table);
  TStmtUse Use{C.Stmt.FHandle};
  for (size_t I = 0; I < C.Plan.size(); ++I) BindField(C.Stmt.FHandle, int(I + 1), C.Plan[I], Rec);
  // The row id is the last parameter, after the Plan.size() SET values, matching the trailing
  // "WHERE rowid = ?".
  CheckBind(sqlite3_bind_int64(C.Stmt.FHandle, int(C.Plan.size() + 1), Id), "sqlite3_bind_int64");
  // An UPDATE that matches no row steps to done without an error.
  C.Stmt.Fetch();
}

}  // namespace Vantrel
