/*
 * Pairs each scripted library callback with the event lines it must produce, for the format and
 * the check-disk callback. A row builder lists the codes with behaviour of their own, lets
 * AddOtherCodes fill in the rest, and appends a failed finish. Steps and Events then split the
 * same rows into the script to replay and the lines to expect, both in row order.
 */
#include "tests/diskformat/callback_rows.h"

#include <set>

namespace diskformat_test {
namespace {

// Codes with no line of their own get the callback's catch-all line; they carry no data, so a
// callback that read it would fault.
void AddOtherCodes(std::vector<CallbackRow>& rows, const std::set<DWORD>& named, const std::string& prefix) {
  // Code 2, named in neither table, becomes a step without data that expects the prefix followed
  // by "2".
  for (DWORD code = 0; code < 256; ++code)
    if (!named.count(code)) rows.push_back({Bare(code), {prefix + std::to_string(code)}});
}

}  // namespace

// Rows with an empty list expect silence, as for progress -1. Done(0x80) expects success like
// Done(1): any nonzero byte counts, even with its lowest bit clear.
std::vector<CallbackRow> FormatExRows() {
  std::vector<CallbackRow> rows = {
      {Progress(0), {"progress 0"}},
      {Progress(37), {"progress 37"}},
      {Progress(100), {"progress 100"}},
      {Progress(-1), {}},
      {Bare(1), {"Format Disk: Structure Created OK"}},
      {Bare(6), {"Format Disk: Insufficient Rights"}},
      {Bare(7), {"Format Disk: FS Not Supported"}},
      {Bare(8), {"Format Disk: Volume In-Use"}},
      {Bare(9), {"Format Disk: Quick Format Not Allowed"}},
      {Done(1), {"Format Disk: Finished OK"}},
      {Done(0x80), {"Format Disk: Finished OK"}},
      {Output("Creating file system structures.\r\n"), {"Creating file system structures."}},
      {Bare(15), {}},
      {Bare(16), {"Format Disk: Cluster Size Too Small"}},
      {Bare(25), {}},
  };
  // The set must match the rows above, or a code is missed or gets a second, conflicting row. With
  // 11 codes named, 245 are added.
  AddOtherCodes(rows, {0, 1, 6, 7, 8, 9, 11, 14, 15, 16, 25}, "Format Disk Callback: ");
  rows.push_back({Done(0), {"Format Disk: Unable to Finish"}});
  return rows;
}

std::vector<CallbackRow> ChkdskRows() {
  std::vector<CallbackRow> rows = {
      {Progress(0), {"progress 0"}},
      {Progress(64), {"progress 64"}},
      {Progress(-5), {}},
      {Bare(6), {"Check Disk: Insufficient Rights"}},
      {Bare(7), {"Check Disk: FS Not Supported"}},
      {Bare(8), {"Check Disk: Volume In-Use"}},
      {Done(1), {"Check Disk: Finished OK"}},
      {Output("  Volume is clean.\n"), {"Volume is clean."}},
      {Bare(25), {}},
  };
  // 1, 9, 15 and 16 have lines of their own only in the format callback.
  AddOtherCodes(rows, {0, 6, 7, 8, 11, 14, 25}, "Check Disk Callback: ");
  rows.push_back({Done(0), {"Check Disk: Unable to Finish"}});
  return rows;
}

// Copies only the text pointers, so the texts must live until the script is set.
std::vector<FakeStep> Steps(const std::vector<CallbackRow>& rows) {
  std::vector<FakeStep> steps;
  for (const auto& row : rows) steps.push_back(row.step);
  return steps;
}

std::vector<std::string> Events(const std::vector<CallbackRow>& rows) {
  std::vector<std::string> events;
  for (const auto& row : rows) events.insert(events.end(), row.events.begin(), row.events.end());
  return events;
}

}  // namespace diskformat_test
