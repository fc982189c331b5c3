// The notice model: the shared documents, the reader's byte-level rules, the
// validator's limits, the history file's cap and the writer's exact forms.
#include <gtest/gtest.h>

#include <cmath>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "kvr/notifications/notice.h"
#include "tests/rig/temp_dir.h"

namespace kvr::notifications {
namespace {

// The error of a failed result, nothing for a success.
template <class R>
std::optional<NotifyError> err(const R& r) {
  // Lets EXPECT_EQ compare a result directly with a NotifyError: a success becomes nullopt, which
  // equals no error value, so a call that wrongly passes still fails the check.
  if (r) return std::nullopt;
  return r.error();
}

namespace fs = std::filesystem;

// Reads in binary mode so that no newline translation changes the bytes the reader is given.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates the file and writes exactly the given bytes in binary mode, so padding and trailing
// bytes reach the disk unchanged; the size-cap test depends on this.
void write_text(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reader and validator together, as the history file is checked.
expected<Document, NotifyError> check(std::string_view bytes) {
  // A parse failure is returned as it is, and only a parsed document goes on to validation, whose
  // error is rewrapped, so a test sees one error whichever stage refused.
  auto d = parse_document(bytes);
  if (!d) return d;
  if (auto v = validate_document(*d); !v) return unexpected(v.error());
  return d;
}

// The folder of shared sample documents comes in from the build as a macro; its accept and refuse
// subfolders are walked below.
const fs::path kDocuments = TWK_NOTIFICATION_DOCUMENTS;

TEST(SharedDocuments, AcceptedOnesPass) {
  int seen = 0;
  for (const auto& e : fs::directory_iterator(kDocuments / "accept")) {
    ++seen;
    auto d = check(read_text(e.path()));
    EXPECT_TRUE(d.has_value()) << e.path().filename();
  }
  // Fails when the folder held no files, so an empty folder cannot pass after zero checks.
  EXPECT_GT(seen, 0);
}

TEST(SharedDocuments, RefusedOnesAreInvalidHistory) {
  int seen = 0;
  for (const auto& e : fs::directory_iterator(kDocuments / "refuse")) {
    ++seen;
    auto d = check(read_text(e.path()));
    // ASSERT rather than EXPECT, because the next line reads d.error(), which needs a failed
    // result.
    ASSERT_FALSE(d.has_value()) << e.path().filename();
    EXPECT_EQ(d.error(), NotifyError::InvalidHistory) << e.path().filename();
  }
  EXPECT_GT(seen, 0);
}

// A minimal notice with every required field; kind info with status completed is a pair the
// validator accepts.
constexpr std::string_view kNotice =
    R"({"id":"n1","title":"t","kind":"info","status":"completed","channel":"in-app","read":false})";

// Wraps notices already joined by commas in a version 1 document with dnd off, so
// doc_with(kNotice) is a one-notice history.
std::string doc_with(std::string_view notices) {
  return R"({"version":1,"dnd":false,"history":[)" + std::string(notices) + "]}";
}

TEST(Reader, BytesOnlyAStrictReaderSees) {
  // Every case is built from this document, which is known to pass, so each refusal comes from the
  // one change that case makes.
  const std::string good = doc_with(kNotice);
  ASSERT_TRUE(check(good));
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"white space only", " \n\t\r "},
      {"byte-order mark", "\xEF\xBB\xBF" + good},
      {"second value", good + good},
      {"text after the document", good + " x"},
      {"form feed after", good + "\f"},
      {"repeated key in the document", R"({"version":1,"dnd":false,"dnd":false,"history":[]})"},
      {"repeated key in a notice",
       doc_with(R"({"id":"a","id":"b","title":"t","kind":"info","status":"completed","channel":"in-app","read":false})")},
      {"not an object", "[]"},
  };
  // Every case must come back as InvalidHistory, whether the reader or the validator refused it.
  for (const auto& c : cases) EXPECT_EQ(err(check(c.bytes)), NotifyError::InvalidHistory) << c.name;
  // Space, CR, LF and tab are JSON white space and are allowed on both sides, unlike the form feed
  // and byte-order mark in the cases above.
  EXPECT_TRUE(check(" \r\n\t" + good + " \r\n\t")) << "JSON white space around the value";
}

TEST(Reader, NullIsAbsentAndRepeatIsNeverWrittenAsNull) {
  // Every optional field given as null, repeat included, must read back as absent.
  auto d = check(doc_with(
      R"({"repeat":null,"id":"n1","title":"t","body":null,"kind":"info","status":"completed","channel":"in-app","progress":null,"duration":null,"cancellable":null,"actionable":null,"read":false})"));
  ASSERT_TRUE(d);
  const Notice& n = d->history.at(0);
  EXPECT_FALSE(n.repeat || n.body || n.progress || n.duration || n.cancellable || n.actionable);
  // An absent repeat is left out of the output entirely, while GoldenForms shows the other absent
  // optionals written as null.
  EXPECT_EQ(serialize_document(*d).find("repeat"), std::string::npos);
}

// Sets only id and title; the other fields keep their defaults, which the validator cases below
// change one at a time.
Notice plain(std::string id) {
  Notice n;
  n.id = std::move(id);
  n.title = "t";
  return n;
}

TEST(Validator, HistoryLength) {
  Document d;
  // 1000 notices with distinct ids pass and a 1001st fails, so the cap is 1000 inclusive.
  for (int i = 0; i < 1000; ++i) d.history.push_back(plain("n" + std::to_string(i)));
  EXPECT_TRUE(validate_document(d));
  d.history.push_back(plain("one-more"));
  EXPECT_FALSE(validate_document(d));
}

TEST(Validator, Rules) {
  struct Case {
    const char* name;
    std::function<void(Notice&)> change;
    // Limits are in bytes, not characters: 100 three-byte characters make 300 bytes, over the 256
    // that pass; an id made only of Unicode white space is refused, while U+200B is not white
    // space.
    bool valid;
  } cases[] = {
      {"id of 256 bytes", [](Notice& n) { n.id = std::string(256, 'a'); }, true},
      {"id of 257 bytes", [](Notice& n) { n.id = std::string(257, 'a'); }, false},
      {"id of 100 three-byte characters", [](Notice& n) { n.id.clear(); for (int i = 0; i < 100; ++i) n.id += "\u4e2d"; }, false},
      {"id of U+3000 only", [](Notice& n) { n.id = "\u3000"; }, false},
      {"id of U+205F and U+2029", [](Notice& n) { n.id = "\u205f\u2029"; }, false},
      {"id of U+200B (no white space)", [](Notice& n) { n.id = "\u200b"; }, true},
      {"title kept with its spaces", [](Notice& n) { n.title = "  x  "; }, true},
      {"title of 4097 bytes", [](Notice& n) { n.title = std::string(4097, 't'); }, false},
      {"blank body", [](Notice& n) { n.body = " "; }, true},
      {"body of 16385 bytes", [](Notice& n) { n.body = std::string(16385, 'b'); }, false},
      {"info failed", [](Notice& n) { n.status = NoticeStatus::Failed; }, false},
      {"info with progress 0", [](Notice& n) { n.progress = 0.0; }, false},
      {"error completed", [](Notice& n) { n.kind = NoticeKind::Error; }, false},
      {"error failed", [](Notice& n) { n.kind = NoticeKind::Error; n.status = NoticeStatus::Failed; }, true},
      {"operation running 37.5", [](Notice& n) { n.kind = NoticeKind::Operation; n.status = NoticeStatus::Running; n.progress = 37.5; }, true},
      {"operation with repeat", [](Notice& n) { n.kind = NoticeKind::Operation; n.repeat = Repeat{2, 1}; }, false},
      {"progress 100", [](Notice& n) { n.kind = NoticeKind::Operation; n.progress = 100.0; }, true},
      {"progress 100.5", [](Notice& n) { n.kind = NoticeKind::Operation; n.progress = 100.5; }, false},
      {"progress NaN", [](Notice& n) { n.kind = NoticeKind::Operation; n.progress = std::nan(""); }, false},
      {"duration 0", [](Notice& n) { n.duration = 0.0; }, true},
      {"duration 2147483647", [](Notice& n) { n.duration = 2147483647.0; }, true},
      {"duration 2147483648", [](Notice& n) { n.duration = 2147483648.0; }, false},
      {"duration -1", [](Notice& n) { n.duration = -1.0; }, false},
      {"duration infinite", [](Notice& n) { n.duration = INFINITY; }, false},
      {"repeat count 0", [](Notice& n) { n.repeat = Repeat{0, 1}; }, false},
      {"repeat count 2^53-1", [](Notice& n) { n.repeat = Repeat{9007199254740991ULL, 1}; }, true},
      {"repeat count 2^53", [](Notice& n) { n.repeat = Repeat{9007199254740992ULL, 1}; }, false},
      {"repeat lastAt at the limit", [](Notice& n) { n.repeat = Repeat{1, 8640000000000000ULL}; }, true},
      {"repeat lastAt over the limit", [](Notice& n) { n.repeat = Repeat{1, 8640000000000001ULL}; }, false},
  };
  // Each case starts from a fresh, valid one-notice document and changes a single notice, so the
  // expected flag speaks for that change alone.
  for (const auto& c : cases) {
    Document d;
    d.history.push_back(plain("n"));
    c.change(d.history[0]);
    EXPECT_EQ(validate_document(d).has_value(), c.valid) << c.name;
  }
  // Ids are compared byte for byte: abc and ABC may coexist, but a second abc may not.
  Document two;
  two.history = {plain("abc"), plain("ABC")};
  EXPECT_TRUE(validate_document(two)) << "ids that differ in case";
  two.history[1].id = "abc";
  EXPECT_FALSE(validate_document(two)) << "duplicate id";
  // A document that is otherwise default but has version 2 is refused.
  Document v2;
  v2.version = 2;
  EXPECT_FALSE(validate_document(v2));
}

// A missing file loads as the default document and is not written, so loading alone never creates
// the file.
TEST(HistoryFile, MissingIsEmptyAndNotCreated) {
  twk::rig::TempDir dir;
  auto d = load_history_file(dir / "history.json");
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, Document{});
  EXPECT_FALSE(fs::exists(dir / "history.json"));
}

TEST(HistoryFile, SizeCap) {
  twk::rig::TempDir dir;
  std::string bytes = doc_with(kNotice);
  // Padding with trailing spaces keeps the JSON valid, so the only difference between the two
  // loads is the size: exactly kMaxHistoryBytes passes, and one byte more is InvalidHistory.
  bytes.resize(kMaxHistoryBytes, ' ');
  write_text(dir / "history.json", bytes);
  EXPECT_TRUE(load_history_file(dir / "history.json")) << "exactly the cap";
  bytes.push_back(' ');
  write_text(dir / "history.json", bytes);
  EXPECT_EQ(err(load_history_file(dir / "history.json")), NotifyError::InvalidHistory);
}

TEST(HistoryFile, UnreadableIsStorageUnavailable) {
  twk::rig::TempDir dir;
  // A directory at the file's path exists but cannot be read as a file, and this must give
  // StorageUnavailable, not InvalidHistory or an empty document.
  fs::create_directory(dir / "history.json");
  EXPECT_EQ(err(load_history_file(dir / "history.json")),
            NotifyError::StorageUnavailable);
}

TEST(HistoryFile, RunningComesBackInterruptedAndUnreadWithoutARewrite) {
  twk::rig::TempDir dir;
  // A running operation left in the file is loaded as Interrupted and unread, while a completed
  // notice keeps its read flag.
  const std::string bytes = doc_with(
      R"({"id":"op","title":"t","kind":"operation","status":"running","channel":"in-app","progress":40,"read":true},)"
      R"({"id":"ok","title":"t","kind":"success","status":"completed","channel":"in-app","read":true})");
  write_text(dir / "history.json", bytes);
  auto d = load_history_file(dir / "history.json");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->history[0].status, NoticeStatus::Interrupted);
  EXPECT_FALSE(d->history[0].read);
  EXPECT_EQ(d->history[1].status, NoticeStatus::Completed);
  EXPECT_TRUE(d->history[1].read);
  // The change is made only in memory; the file keeps its exact bytes.
  EXPECT_EQ(read_text(dir / "history.json"), bytes);
}

TEST(Writer, GoldenForms) {
  // full sets every field, including characters that need escaping, so the expected string fixes
  // each escape and number form.
  Notice full;
  full.repeat = Repeat{3, 1760000000000};
  full.id = "n\"1";
  full.title = "Диск \\ заполнен\n\x01";
  full.body = "\b\f\r\t\x1f";
  full.kind = NoticeKind::Warning;
  full.status = NoticeStatus::Completed;
  full.channel = NoticeChannel::External;
  full.progress = 50.0;
  full.duration = 1e21;
  full.cancellable = false;
  full.actionable = true;
  full.read = true;
  Notice bare = plain("b");
  bare.kind = NoticeKind::Operation;
  bare.status = NoticeStatus::Running;
  bare.progress = 37.5;
  bare.duration = 0.001;
  // Version, dnd and history, in member order.
  Document d{1, true, {full, bare}};
  EXPECT_EQ(serialize_document(d),
            R"({"version":1,"dnd":true,"history":[)"
            R"({"repeat":{"count":3,"lastAt":1760000000000},"id":"n\"1","title":"Диск \\ заполнен\n\u0001",)"
            R"("body":"\b\f\r\t\u001f","kind":"warning","status":"completed","channel":"external",)"
            R"("progress":50.0,"duration":1e21,"cancellable":false,"actionable":true,"read":true},)"
            R"({"id":"b","title":"t","body":null,"kind":"operation","status":"running","channel":"in-app",)"
            R"("progress":37.5,"duration":0.001,"cancellable":null,"actionable":null,"read":false}]})");
  // The revision comes before the document it wraps; a default Document{} writes as version 1, dnd
  // false and an empty history.
  EXPECT_EQ(serialize_load_result({7, Document{}}), R"({"revision":7,"document":{"version":1,"dnd":false,"history":[]}})");
  // What is written reads back to the same document.
  auto back = parse_document(serialize_document(d));
  ASSERT_TRUE(back);
  // The round trip must give an equal document, so every escape and number form above has to read
  // back to the same value.
  EXPECT_EQ(*back, d);
}

}  // namespace
}  // namespace kvr::notifications
