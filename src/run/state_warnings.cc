/*
 * Builds the one-line German warning a run prints when it stops without sending, from a FileState
 * and the names and answers in a WarningContext. WarningFor covers the booking file, the login,
 * the target and the stop states, and hands every other state to RecordWarning, which covers the
 * progress record, the lock file and the files beside the booking file; a state neither handles
 * gives an empty text. StopIn prints that text with its "Warnung: " prefix when it is not empty,
 * then marks the tally as cut off and, for rows whose action is kOperator, as waiting for the
 * operator. The caller fills only the context fields the state's text reads; the others may stay
 * empty.
 */
#include "run/state_warnings.h"

#include <string_view>

#include "config/connection_setup.h"
#include "console.h"
#include "db/data_module.h"
#include "run/tally.h"
#include "run_state.h"
#include "state/side_files.h"

namespace {

// The first line of a driver's diagnostics, for a warning of one line.
std::string_view FirstLine(std::string_view text) {
  // find gives npos when there is no newline, and substr with npos takes the rest, so a one-line
  // answer comes back whole; "a\nb" gives "a".
  return text.substr(0, text.find('\n'));
}

// An empty recorded target is shown as "?", so the parenthesis in the other-target and
// target-untold lines never stays empty.
std::string OrUnknown(const std::string& target) {
  return target.empty() ? std::string("?") : target;
}

// The warnings of the states found in the record or the files beside it.
Text RecordWarning(FileState state, const WarningContext& context) {
  // record_name may be empty: kRecordNotOpened and kRecordNoAccess then name the progress file
  // built from base_name, while the other cases use record_name as it is.
  const Text& record = context.record_name;
  const Text shown_file = "'" + InputFileName + "'";
  switch (state) {
    case FileState::kRecordNotOpened:
      // take_over_failed is checked first: the record was not opened because files of an earlier
      // version could not be moved into the state folder, so the line names that folder rather
      // than the record.
      if (context.found.take_over_failed) {
        return "Dateien einer frueheren Version neben " + shown_file +
               " koennen nicht in den Ordner '" +
               StateFolderOf(context.base_name) +
               "' uebernommen werden: nichts gesendet";
      }
      return "Fortschrittsdatei '" +
             (record.empty()
                  ? SideFileName(context.base_name, SideFile::kProgress)
                  : record) +
             "' kann gerade nicht geoeffnet werden: nichts gesendet";
    case FileState::kRecordNotWritable:
      // lock_denied decides which file this user cannot write: the lock file, or else the progress
      // record.
      if (context.found.lock_denied) {
        return "Sperrdatei '" +
               SideFileName(context.base_name, SideFile::kLock) +
               "' kann von diesem Benutzer nicht geoeffnet werden: nichts "
               "gesendet. Die Dateien der Eingabedatei " +
               std::string(kSideFilesShown) + " dem Benutzer der Laeufe geben";
      }
      return "Fortschrittsdatei '" + record +
             "' kann von diesem Benutzer nicht fortgeschrieben werden: "
             "nichts gesendet. Die Dateien der Eingabedatei " +
             std::string(kSideFilesShown) + " dem Benutzer der Laeufe geben";
    case FileState::kRecordNoAccess:
      return "Fortschrittsdatei '" +
             (record.empty()
                  ? SideFileName(context.base_name, SideFile::kProgress)
                  : record) +
             "' gehoert diesem Benutzer, aber er darf sie nicht lesen oder "
             "schreiben: nichts gesendet. Dem Benutzer das Lese- und "
             "Schreibrecht an seinen Dateien " +
             std::string(kSideFilesShown) + " zurueckgeben";
    // The record named here is built from other_name, the booking file's other name, not from
    // record_name, since that one could not be taken over.
    case FileState::kRecordNotMovable:
      return "Fortschrittsdatei '" +
             SideFileName(context.other_name, SideFile::kProgress) +
             "' gehoert zu dieser Eingabedatei und kann nicht "
             "uebernommen werden: nichts gesendet. Die Dateien von '" +
             context.other_name + "' " + std::string(kSideFilesShown) +
             " dem Benutzer der Laeufe geben: der naechste Lauf uebernimmt "
             "sie";
    // clash_from and clash_to name the two files found to differ; the operator keeps one under the
    // name in the folder.
    case FileState::kOldStateDiffers:
      return "'" + context.clash_from + "' und '" + context.clash_to +
             "' sind verschieden: nichts gesendet. Pruefen, welche Buchungen "
             "der Datei schon in der Tabelle stehen, die richtige unter dem "
             "Namen im Ordner behalten und die andere beiseite legen";
    case FileState::kWaitingExportDamaged:
      return "Wartende Datei '" + context.waiting_name +
             "' ist beschaedigt: nichts gesendet. Den Export, "
             "den sie hielt, vom Terminal neu holen, unter eigenem Namen "
             "neben die Datei legen und denselben Befehl darauf ausfuehren, "
             "dann '" +
             context.waiting_name + "' aus dem Ordner nehmen";
    // BookingOfRecord gives the booking file's name from the record's name, so the line names the
    // input by way of its record.
    case FileState::kShorterUnknown:
      return "Eingabedatei '" + BookingOfRecord(record) +
             "' ist kuerzer als ihr schon gesendeter Teil und beginnt wie "
             "er: nichts gesendet. Ist sie eine neue Datei, die "
             "Fortschrittsdatei '" +
             record + "' beiseite legen";
    // A state that neither function handles gives an empty text, and StopIn then prints no
    // warning.
    default:
      return "";
  }
}

}  // namespace

Text WarningFor(FileState state, const WarningContext& context) {
  const Text& record = context.record_name;
  const Text shown_file = "'" + InputFileName + "'";
  switch (state) {
    case FileState::kUnreadable:
      return "Eingabedatei " + shown_file +
             " kann nicht gelesen werden: nichts gesendet. Dem Benutzer der "
             "Laeufe das Leserecht geben";
    case FileState::kBusy:
      return "Eingabedatei " + shown_file +
             " wird schon von einem anderen Lauf uebertragen: nichts "
             "gesendet";
    case FileState::kStateFolderForeign:
      return "Ordner '" + StateFolderOf(context.base_name) +
             "' ist ein Verweis, kein Ordner, gehoert einem anderen "
             "Benutzer, andere duerfen darin schreiben oder seine "
             "Sperrdatei ist keine Datei: nichts gesendet. Pruefen, was er "
             "ist und enthaelt; einen Ordner mit richtigem Inhalt dem "
             "Benutzer der Laeufe geben, nur ihm das Schreibrecht lassen "
             "und eine Sperrdatei, die keine Datei ist, entfernen, sonst "
             "beiseite legen und an seiner Stelle den Ordner mit leerer "
             "Fortschrittsdatei anlegen";
    // old_version_busy picks the wording for a run of an earlier version; otherwise the text is
    // the same as for kBusy.
    case FileState::kBusyOtherExport:
      if (context.found.old_version_busy) {
        return "Eingabedatei " + shown_file +
               " wird schon von einem Lauf einer frueheren Version "
               "uebertragen: nichts gesendet";
      }
      return "Eingabedatei " + shown_file +
             " wird schon von einem anderen Lauf uebertragen: nichts "
             "gesendet";
    // Only the first line of context.error is quoted, so a driver's answer of several lines still
    // makes one warning line.
    case FileState::kLoginRefused:
      return "Datenquelle '" + dm1->KARVELION.AliasName() +
             "' unbekannt oder Anmeldung abgewiesen (" +
             Text(FirstLine(context.error)) +
             "): nichts gesendet. DATABASE, LOGIN und PASS in " +
             kSettingsFileName + " und die Datenquelle pruefen";
    // recorded_target is what the record says the file was sent to, target_now what the database
    // says now.
    case FileState::kOtherTarget:
      return "Eingabedatei wurde an ein anderes Ziel gesendet (" +
             OrUnknown(context.recorded_target) + ", jetzt " +
             context.target_now +
             "): nichts gesendet. Mit dem alten Ziel fertig senden, oder "
             "die Fortschrittsdatei '" +
             record + "' entfernen";
    case FileState::kTargetUntold:
      return "Eingabedatei wurde an " + OrUnknown(context.recorded_target) +
             " gesendet, und die Datenbank sagt jetzt nicht, welche sie ist: "
             "nichts gesendet. Dem Datenbankbenutzer das Recht zurueckgeben, "
             "es zu sagen, oder die Datenquelle auf die alte Datenbank "
             "richten";
    case FileState::kDone:
      return "Eingabedatei " + shown_file +
             " wurde schon uebertragen: nichts gesendet (erneut senden: '" +
             record + "' entfernen)";
    case FileState::kPrefixOfSent:
      return "Eingabedatei " + shown_file +
             " ist der Anfang der schon gesendeten Datei: nichts gesendet";
    case FileState::kRefusedEverything:
      return "Datenbank weist jede Buchung gleich ab (" +
             Text(FirstLine(context.error)) +
             "): keine davon in der Fehlerdatei, Lauf angehalten. Was die "
             "Antwort nennt beheben (INSERT-Recht auf VORKALIN.Vrk402Zpk, "
             "die Tabelle, DATABASE, DB_SYSTEM), dann denselben Befehl noch "
             "einmal ausfuehren";
    // Here context.error is quoted whole, unlike kLoginRefused and kRefusedEverything, which take
    // only its first line.
    case FileState::kStopsInARow:
      return "Satz " + std::to_string(context.stop_booking) + " in " +
             std::to_string(context.stops) +
             " Laeufen nacheinander nicht gespeichert (" + context.error +
             "): keine Buchung in der Fehlerdatei, Lauf angehalten. Was die "
             "Antwort nennt beheben (Server, Datenquelle, LOGIN und PASS in " +
             kSettingsFileName +
             ", eine Sperre auf VORKALIN.Vrk402Zpk), dann denselben Befehl "
             "noch einmal ausfuehren";
    // Both behind states say the record may be out of date; this one is for a database that cannot
    // be reached, the next one for a database that refuses the look-up.
    case FileState::kBehindNoDatabase:
      return "Fortschrittsdatei '" + record +
             "' ist vielleicht nicht aktuell, und Buchungen koennen nicht "
             "nachgesehen werden (" +
             context.error + "): nichts gesendet";
    case FileState::kBehindLookUpRefused:
      return "Fortschrittsdatei '" + record +
             "' ist vielleicht nicht aktuell, und die Datenbank verweigert "
             "das Nachsehen (" +
             context.error +
             "): nichts gesendet. Dem Datenbankbenutzer SELECT auf "
             "VORKALIN.Vrk402Zpk erlauben";
    // Every state not listed here goes on to RecordWarning.
    default:
      return RecordWarning(state, context);
  }
}

// Only the tally changes here: nothing is written to the record or the files beside it, so the
// next run finds the same state.
void StopIn(FileState state, const WarningContext& context, Tally* tally) {
  const Text warning = WarningFor(state, context);
  if (!warning.empty())
    Warn({"Warnung: ", warning});
  // The run is cut off whether or not a warning was printed.
  tally->cut_off = true;
  // The OR keeps an earlier operator mark: a later stop in the same tally with another action does
  // not clear it.
  tally->waits_for_operator = tally->waits_for_operator ||
                              RowOf(state).action == StateAction::kOperator;
}
