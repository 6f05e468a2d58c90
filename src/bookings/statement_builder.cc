#include "bookings/statement_builder.h"

#include "console.h"
#include "run_state.h"

namespace {

// Text that goes inside a '...' literal: a quote in it is doubled, so it
// stays data.
void AppendLiteralText(Text* out, std::string_view text) {
  for (char c : text) {
    if (c == '\'')
      out->push_back('\'');
    out->push_back(c);
  }
}

std::string_view TranslateCode(std::string_view zus) {
  switch (zus[0]) {
    case '1':
      return "100";
    case 'G':
    case 'Z':
    case 'U':
    case 'B':
    case 'S':
      return "200";
    case 'A':
      return "201";
    default:
      return zus;
  }
}

void AppendSequenceText(Text* out, int sequence) {
  AppendZeroPadded(out, sequence, 3);
}

void AppendOracleDate(Text* out, std::string_view record) {
  out->append("to_date('");
  AppendLiteralText(out, FieldOf(record, kDtm));
  out->append("','ddmmyy')");
}

void AppendOracleTime(Text* out, std::string_view record) {
  out->append("to_date('");
  AppendLiteralText(out, FieldOf(record, kUhr));
  out->append("','hh24miss')");
}

void AppendOracle(std::string_view record, std::string_view code, int sequence,
                  Text* out) {
  out->append(
      "INSERT INTO VORKALIN.Vrk402Zpk "
      "(ZpkTrm, ZpkAsw, ZpkDtm, ZpkUhr, ZpkLes, ZpkZus, ZpkLfd) "
      "VALUES('");
  AppendLiteralText(out, TerminalName);
  out->append("', '");
  AppendLiteralText(out, TrimRight(FieldOf(record, kAsw)));
  out->append("', ");
  AppendOracleDate(out, record);
  out->append(", ");
  AppendOracleTime(out, record);
  out->append(", ");
  out->append(FieldOf(record, kLes));
  out->append(", ");
  out->append(code);
  out->append(", '");
  AppendSequenceText(out, sequence);
  out->append("')");
}

// Two-digit groups of a six-digit field joined by `separator`: "150306"
// becomes "15.03.06".
void AppendGroups(Text* out, std::string_view six, char separator) {
  AppendLiteralText(out, six.substr(0, 2));
  out->push_back(separator);
  AppendLiteralText(out, six.substr(2, 2));
  out->push_back(separator);
  AppendLiteralText(out, six.substr(4, 2));
}

// The booking date at midnight.
void AppendMssqlDate(Text* out, std::string_view record) {
  out->append("CONVERT(DATETIME, CONVERT(varchar(10), CONVERT(datetime, '");
  AppendGroups(out, FieldOf(record, kDtm), '.');
  out->append("', 4), 120), 120)");
}

// The first day of the booking's month, with the booking time.
void AppendMssqlTime(Text* out, std::string_view record) {
  const std::string_view dtm = FieldOf(record, kDtm);
  out->append(
      "CONVERT(DATETIME, CONVERT(varchar(10), "
      "CONVERT(datetime, '01.");
  AppendLiteralText(out, dtm.substr(2, 2));
  out->push_back('.');
  AppendLiteralText(out, dtm.substr(4, 2));
  out->append("', 4), 120) + ' ");
  AppendGroups(out, FieldOf(record, kUhr), ':');
  out->append("', 120)");
}

void AppendMssql(std::string_view record, std::string_view code, int sequence,
                 Text* out) {
  out->append(
      "INSERT INTO VORKALIN.VRK402ZPK"
      "(ZpkTrm, ZpkLes, ZpkDtm, ZpkUhr, ZpkAsw, ZpkZus, "
      " ZpkFcd, ZpkMld, ZpkDat, ZpkLfd) "
      "VALUES('");
  AppendLiteralText(out, TerminalName);
  out->append("', ");
  out->append(FieldOf(record, kLes));
  out->append(", ");
  AppendMssqlDate(out, record);
  out->append(", ");
  AppendMssqlTime(out, record);
  out->append(", '");
  AppendLiteralText(out, TrimRight(FieldOf(record, kAsw)));
  out->append("', ");
  out->append(code);
  out->append(", NULL, NULL, GETDATE(), '");
  AppendSequenceText(out, sequence);
  out->append("')");
}

// "column = 'text'"; Oracle stores an empty text as NULL, which equals
// nothing, so an empty one also matches NULL.
void AppendTextCondition(Text* out, std::string_view column,
                         std::string_view text) {
  if (text.empty()) {
    out->append("(");
    out->append(column);
    out->append(" = '' OR ");
    out->append(column);
    out->append(" IS NULL)");
    return;
  }
  out->append(column);
  out->append(" = '");
  AppendLiteralText(out, text);
  out->push_back('\'');
}

// The conditions on the values a booking's row was given, apart from the
// table, the dates and the times, which differ between the dialects.
void AppendCommonConditions(Text* out, std::string_view record,
                            std::string_view code, int sequence) {
  AppendTextCondition(out, "ZpkTrm", TerminalName);
  out->append(" AND ");
  AppendTextCondition(out, "ZpkAsw", TrimRight(FieldOf(record, kAsw)));
  const std::string_view reader = FieldOf(record, kLes);
  if (reader.find('.') == std::string_view::npos) {
    out->append(" AND ZpkLes = ");
    out->append(reader);
  } else {
    // A fraction (".5") is stored as a whole number, rounded or cut as the
    // column's type has it: the row holds a number less than 1 away.
    out->append(" AND ABS(ZpkLes - (");
    out->append(reader);
    out->append(")) < 1");
  }
  out->append(" AND ZpkZus = ");
  out->append(code);
  out->append(" AND ZpkLfd = '");
  AppendZeroPadded(out, sequence, 3);
  out->push_back('\'');
}

void AppendOracleLookup(std::string_view record, std::string_view code,
                        int sequence, Text* out) {
  out->append("SELECT COUNT(*) FROM VORKALIN.Vrk402Zpk WHERE ");
  AppendCommonConditions(out, record, code, sequence);
  out->append(" AND ZpkDtm = ");
  AppendOracleDate(out, record);
  // to_date with a time alone takes the day from the clock (the first of
  // the current month), which differs between the INSERT and now: only the
  // time of day is the booking's.
  out->append(" AND to_char(ZpkUhr, 'hh24miss') = to_char(");
  AppendOracleTime(out, record);
  out->append(", 'hh24miss')");
}

void AppendMssqlLookup(std::string_view record, std::string_view code,
                       int sequence, Text* out) {
  out->append("SELECT COUNT(*) FROM VORKALIN.VRK402ZPK WHERE ");
  AppendCommonConditions(out, record, code, sequence);
  out->append(" AND ZpkDtm = ");
  AppendMssqlDate(out, record);
  out->append(" AND ZpkUhr = ");
  AppendMssqlTime(out, record);
}

}  // namespace

void EchoRecord(std::string_view record) {
  if (DebugMode)
    Print({"  Satz   = '", record, "'\n"});
}

int ComposeStatement(std::string_view record, int sequence, Text* statement) {
  statement->clear();
  if (!HasBookingCode(record))
    return sequence;
  const int number = NextSequenceNumber(sequence);
  const std::string_view code = TranslateCode(FieldOf(record, kZus));
  if (DbSystem == "ORACLE") {
    AppendOracle(record, code, number, statement);
  } else if (DbSystem == "MSSQL") {
    AppendMssql(record, code, number, statement);
  }
  return number;
}

int BuildStatement(std::string_view record, int sequence, Text* statement) {
  EchoRecord(record);
  return ComposeStatement(record, sequence, statement);
}

void BuildLookup(std::string_view record, int sequence, Text* query) {
  query->clear();
  if (!HasBookingCode(record))
    return;
  const int number = NextSequenceNumber(sequence);
  const std::string_view code = TranslateCode(FieldOf(record, kZus));
  if (DbSystem == "ORACLE") {
    AppendOracleLookup(record, code, number, query);
  } else if (DbSystem == "MSSQL") {
    AppendMssqlLookup(record, code, number, query);
  }
}

const char* RefusalReason(std::string_view record) {
  // Besides the quote, what could open an identifier or a comment that a
  // later literal closes, which would turn that literal's content into SQL.
  constexpr std::string_view kOpeners = "'\"`[/*";
  // A line comment ends at a line break, which a later literal may hold: the
  // rest of that literal would then be read as SQL.
  constexpr std::string_view kLineComment = "--";
  const std::string_view unquoted[] = {FieldOf(record, kLes),
                                       FieldOf(record, kZus)};
  for (std::string_view field : unquoted) {
    if (field.find_first_of(kOpeners) != std::string_view::npos ||
        field.find(kLineComment) != std::string_view::npos) {
      return "Satz nicht gesendet: Sonderzeichen in Leser (Stelle 27-28) "
             "oder Buchungsart (Stelle 29)";
    }
  }
  return nullptr;
}
