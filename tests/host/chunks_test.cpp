// Chunk streams in memory and whole files: layout, nesting, skipping,
// damaged input and atomic replacement of files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/DamagedCopies.h"
#include "../support/WriteFailure.h"
#include "hostsdk/ioapi.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Chunk ids from 0x100 up hold chunks, the others hold data.
bool isContainer(USHORT id) { return id >= 0x100; }

// Empty text still makes a chunk: a six-byte header with length 0.
void writeData(MemorySave& s, USHORT id, const std::string& text) {
  s.BeginChunk(id);
  ULONG n = 0;
  s.Write(text.data(), static_cast<ULONG>(text.size()), &n);
  s.EndChunk();
}

// Three top-level chunks, the second with nested data, containers and an empty chunk.
Bytes sampleStream() {
  // The three top-level chunks take 11, 50 and 10 bytes, 71 in all. The middle one holds 44 bytes
  // of data: 11 for "inner", 22 for the nested container and 11 for "after". A change here also
  // changes the text expected by the round-trip test and the ids expected by the skipping tests.
  MemorySave s;
  writeData(s, 0x01, "first");
  s.BeginChunk(0x100);
  writeData(s, 0x02, "inner");
  s.BeginChunk(0x101);
  writeData(s, 0x03, "deep");
  writeData(s, 0x04, "");
  s.EndChunk();
  writeData(s, 0x05, "after");
  s.EndChunk();
  writeData(s, 0x06, "last");
  EXPECT_EQ(s.OpenChunks(), 0);
  return s.Bytes();
}

// Reads every chunk of the stream; a description of what was read, or the first error.
IOResult walk(ILoad& in, std::string& seen) {
  // Each level of recursion reads the children of one open container and stops when OpenChunk
  // reports the end of that container. That end is the normal way out, so it is turned into IO_OK
  // on return.
  IOResult r;
  while ((r = in.OpenChunk()) == IO_OK) {
    const USHORT id = in.CurChunkID();
    seen += "<" + std::to_string(id);
    if (isContainer(id)) {
      const IOResult inner = walk(in, seen);
      // An error inside a container goes straight up, leaving the chunks around it open, so the
      // stream is not usable for further walking.
      if (inner != IO_OK) return inner;
    } else {
      std::string data(in.CurChunkLength(), '\0');
      ULONG got = 0;
      // An empty chunk is accepted without a read. For the others the whole length is asked for at
      // once, so a short read counts as an error.
      if (!data.empty() && in.Read(&data[0], static_cast<ULONG>(data.size()), &got) != IO_OK) return IO_ERROR;
      seen += ":" + data;
    }
    seen += ">";
    if (in.CloseChunk() != IO_OK) return IO_ERROR;
  }
  return r == IO_END ? IO_OK : r;
}

TEST(ChunkStream, HeaderIsIdThenDataLengthLittleEndian) {
  MemorySave s;
  // An id with different low and high bytes shows the byte order: 0x4000 is stored as 00 40. The
  // length 3 follows in four bytes, low byte first.
  s.BeginChunk(0x4000);
  ULONG n = 0;
  s.Write("abc", 3, &n);
  EXPECT_EQ(n, 3u);
  // The chunk counts as open until EndChunk, and the bytes are compared only after that call.
  EXPECT_EQ(s.OpenChunks(), 1);
  s.EndChunk();
  const Bytes expected = {0x00, 0x40, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'};
  EXPECT_EQ(s.Bytes(), expected);
}

TEST(ChunkStream, EveryByteOfTheIdAndLengthIsWritten) {
  struct Row {
    USHORT id;
    size_t length;
    Bytes header;
  };
  // Together the lengths put a nonzero value in each of the four length bytes: 0x102 fills the
  // lowest two, 0x10000 the third and 0x1000001 the fourth. A writer that dropped a high byte
  // would fail one of the rows.
  const Row rows[] = {
      {0xFFFE, 0x102, {0xFE, 0xFF, 0x02, 0x01, 0x00, 0x00}},
      {0x0102, 0x10000, {0x02, 0x01, 0x00, 0x00, 0x01, 0x00}},
      {0x0001, 0x1000001, {0x01, 0x00, 0x01, 0x00, 0x00, 0x01}},  // 16 MiB and a byte
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "length " << row.length);
    MemorySave s;
    s.BeginChunk(row.id);
    const Bytes data(row.length, 0x5A);
    ULONG n = 0;
    ASSERT_EQ(s.Write(data.data(), static_cast<ULONG>(data.size()), &n), IO_OK);
    s.EndChunk();
    // This must stop the test on failure, because the next line forms an iterator six bytes into
    // the stream.
    ASSERT_EQ(s.Bytes().size(), 6 + row.length);
    EXPECT_EQ(Bytes(s.Bytes().begin(), s.Bytes().begin() + 6), row.header);
  }
}

TEST(ChunkStream, EveryByteOfTheIdAndLengthIsRead) {
  // A stream of one chunk whose header is given, followed by `size` bytes.
  struct Row {
    const char* name;
    Bytes header;
    size_t size;
    IOResult result;
    USHORT id;
  };
  // The two failing rows catch a reader that ignores the top length byte. It would read 0x1010000
  // as 0x10000, exactly the data present, and 0x1000000 as 0, an empty chunk, and accept both.
  const Row rows[] = {
      {"length 0x0102", {0xFE, 0xFF, 0x02, 0x01, 0x00, 0x00}, 0x102, IO_OK, 0xFFFE},
      {"length 0x10000", {0x02, 0x01, 0x00, 0x00, 0x01, 0x00}, 0x10000, IO_OK, 0x0102},
      {"length 0x1010000 over 0x10000 bytes", {0x01, 0x00, 0x00, 0x00, 0x01, 0x01}, 0x10000, IO_ERROR, 0},
      {"length 0x1000000 over 0x10000 bytes", {0x01, 0x00, 0x00, 0x00, 0x00, 0x01}, 0x10000, IO_ERROR, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = row.header;
    bytes.resize(6 + row.size, 0x5A);
    MemoryLoad in(bytes.data(), bytes.size());
    ASSERT_EQ(in.OpenChunk(), row.result);
    // When opening fails there is no chunk to examine, and the id column of such rows is only a
    // filler.
    if (row.result != IO_OK) continue;
    EXPECT_EQ(in.CurChunkID(), row.id);
    EXPECT_EQ(in.CurChunkLength(), row.size);
    EXPECT_EQ(in.CloseChunk(), IO_OK);
    EXPECT_EQ(in.OpenChunk(), IO_END);
  }
}

TEST(ChunkStream, NestedChunksRoundTrip) {
  const Bytes bytes = sampleStream();
  MemoryLoad in(bytes.data(), bytes.size());
  std::string seen;
  ASSERT_EQ(walk(in, seen), IO_OK);
  EXPECT_EQ(seen, "<1:first><256<2:inner><257<3:deep><4:>><5:after>><6:last>");
}

TEST(ChunkStream, ClosingSkipsWhatWasNotRead) {
  const Bytes bytes = sampleStream();
  MemoryLoad in(bytes.data(), bytes.size());
  std::vector<USHORT> ids;
  // Nothing is read and no child is opened between the two calls, so closing 0x100 must jump over
  // its 44 bytes of nested chunks. Only the top-level ids are then listed.
  while (in.OpenChunk() == IO_OK) {
    ids.push_back(in.CurChunkID());
    EXPECT_EQ(in.CloseChunk(), IO_OK);
  }
  EXPECT_EQ(ids, (std::vector<USHORT>{0x01, 0x100, 0x06}));
}

TEST(ChunkStream, OpenAtTheEndOfTheEnclosingChunkIsEnd) {
  const Bytes bytes = sampleStream();
  MemoryLoad in(bytes.data(), bytes.size());
  ASSERT_EQ(in.OpenChunk(), IO_OK);  // 0x01
  ASSERT_EQ(in.CloseChunk(), IO_OK);
  ASSERT_EQ(in.OpenChunk(), IO_OK);  // 0x100
  ASSERT_EQ(in.OpenChunk(), IO_OK);  // 0x02
  EXPECT_EQ(in.CurChunkID(), 0x02);
  // The four unread bytes after the header of 0x02 are skipped too, since the next open must land
  // on its sibling 0x101.
  in.CloseChunk();
  ASSERT_EQ(in.OpenChunk(), IO_OK);  // 0x101
  in.CloseChunk();
  ASSERT_EQ(in.OpenChunk(), IO_OK);  // 0x05
  in.CloseChunk();
  // The end of the enclosing chunk is reported although more data follows in the stream. The
  // failed open leaves 0x100 as the current chunk, and it still has to be closed before 0x06 can
  // be reached.
  EXPECT_EQ(in.OpenChunk(), IO_END);
  EXPECT_EQ(in.CurChunkID(), 0x100);
  in.CloseChunk();
  ASSERT_EQ(in.OpenChunk(), IO_OK);  // 0x06
  in.CloseChunk();
  EXPECT_EQ(in.OpenChunk(), IO_END);
  // Asking again at the end of the stream gives the same answer, so a caller may repeat the call.
  EXPECT_EQ(in.OpenChunk(), IO_END);
}

TEST(ChunkStream, ReadStopsAtTheEndOfTheChunk) {
  const Bytes bytes = sampleStream();
  MemoryLoad in(bytes.data(), bytes.size());
  ASSERT_EQ(in.OpenChunk(), IO_OK);
  EXPECT_EQ(in.CurChunkLength(), 5u);
  // The zero fill ends the text after the five bytes that are read, which the string comparison
  // below relies on.
  char buf[16] = {};
  // Starting from 99 shows that Read sets the count even when it returns an error.
  ULONG got = 99;
  // Sixteen bytes are asked for and five exist. The five are delivered and counted, but the result
  // is still an error, so a caller must look at the count to know what arrived.
  EXPECT_EQ(in.Read(buf, sizeof buf, &got), IO_ERROR);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(std::string(buf), "first");
  EXPECT_EQ(in.Read(buf, 1, &got), IO_ERROR);
  EXPECT_EQ(got, 0u);
  in.CloseChunk();
  ASSERT_EQ(in.OpenChunk(), IO_OK);
  EXPECT_EQ(in.CurChunkID(), 0x100);  // the short read did not eat into the next chunk
}

TEST(ChunkStream, CloseWithoutAnOpenChunkIsAnError) {
  const Bytes bytes = sampleStream();
  MemoryLoad in(bytes.data(), bytes.size());
  EXPECT_EQ(in.CloseChunk(), IO_ERROR);
  // No data at all is a valid, empty stream: the first open reports the end, not an error.
  MemoryLoad empty(nullptr, 0);
  EXPECT_EQ(empty.OpenChunk(), IO_END);
}

TEST(ChunkStream, HeaderOneByteShortIsAnError) {
  // Five header bytes before the end of the data or of the enclosing chunk,
  // with a sixth byte beyond it that a reader must not take.
  const Bytes loose = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The size passed is 5 although the array has six bytes. With the sixth, the header would be
  // complete, an empty chunk of id 1, and the open would wrongly succeed.
  MemoryLoad top(loose.data(), 5);
  EXPECT_EQ(top.OpenChunk(), IO_ERROR);

  // The outer chunk has id 0x100 and length 5, so only five bytes remain inside it for a child's
  // header, which needs six.
  const Bytes nested = {0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
                        0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
  MemoryLoad in(nested.data(), nested.size());
  ASSERT_EQ(in.OpenChunk(), IO_OK);
  EXPECT_EQ(in.OpenChunk(), IO_ERROR);
}

TEST(ChunkStream, TruncationAtEveryOffsetIsAnErrorUnlessAtAChunkBoundary) {
  const Bytes full = sampleStream();
  // Offsets where a top-level chunk ends: a shorter but whole stream.
  std::vector<size_t> boundaries{0};
  // Walks the headers by hand, without the reader under test. The step is 6 plus the length, which
  // gives the ends 11, 61 and 71.
  for (size_t at = 0; at < full.size();) {
    // The top byte is widened before the shift, because a byte of 0x80 or more shifted by 24 would
    // not fit in an int.
    const size_t len = full[at + 2] | (full[at + 3] << 8) | (full[at + 4] << 16) | (size_t(full[at + 5]) << 24);
    at += 6 + len;
    boundaries.push_back(at);
  }
  // The size alone decides the expected result. Size 0 is a boundary, as an empty stream is whole,
  // while size 12 cuts into the second chunk's header and must fail.
  const auto walkPrefix = [&](const unsigned char* data, size_t size) {
    MemoryLoad in(data, size);
    std::string seen;
    const bool whole = std::find(boundaries.begin(), boundaries.end(), size) != boundaries.end();
    EXPECT_EQ(walk(in, seen), whole ? IO_OK : IO_ERROR);
  };
  velquin_test::forEachDamagedCopy(full, velquin_test::Damage::Truncate, walkPrefix);
  walkPrefix(full.data(), full.size());
}

TEST(ChunkStream, LengthsThatDoNotFitAreErrors) {
  struct Row { const char* name; Bytes bytes; };
  // In the child row the parent has 8 bytes. The child's header takes 6 of them, leaving 2 for a
  // length of 3, although the stream itself holds enough bytes. A check against the stream's end
  // alone would let it pass.
  const Row rows[] = {
      {"length of all ones", {0x01, 0x00, 0xff, 0xff, 0xff, 0xff, 'x'}},
      {"one byte past the end", {0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 'x'}},
      {"header cut short", {0x01, 0x00, 0x02}},
      {"child longer than its parent",
       {0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c', 'd'}},
      {"second chunk's length too big",
       {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MemoryLoad in(r.bytes.data(), r.bytes.size());
    std::string seen;
    EXPECT_EQ(walk(in, seen), IO_ERROR);
  }
}

TEST(ChunkStream, WideStringsAreUtf16WithATerminator) {
  MemorySave s;
  s.BeginChunk(0x01);
  // Two characters and the terminator make three units of two bytes each, hence the length 6 in
  // the expected header.
  ASSERT_EQ(s.WriteWString(L"A\u00e9"), IO_OK);
  s.EndChunk();
  const Bytes expected = {0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 'A', 0x00, 0xe9, 0x00, 0x00, 0x00};
  EXPECT_EQ(s.Bytes(), expected);
}

TEST(ChunkStream, WideStringsRoundTrip) {
  // The texts sit on both sides of the limit where one UTF-16 unit stops being enough: U+FFFF
  // takes one, U+10000 takes two, and U+10FFFF is the highest code point. The empty text is stored
  // as a terminator alone.
  const std::wstring texts[] = {
      L"", L"plain", L"\u00e9t\u00e9 \u4e2d", std::wstring(L"astral ") + L"\U0001F600", L"\U00010000", L"\U0010FFFF",
      L"\uFFFF"};
  for (const std::wstring& text : texts) {
    SCOPED_TRACE(testing::Message() << text.size() << " characters");
    MemorySave s;
    s.BeginChunk(0x01);
    s.WriteWString(text.c_str());
    s.EndChunk();
    MemoryLoad in(s.Bytes().data(), s.Bytes().size());
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    MSTR got;
    ASSERT_EQ(in.ReadWStringChunk(got), IO_OK);
    EXPECT_TRUE(got.str() == text);
  }
}

TEST(ChunkStream, SurrogatesPairOnlyHighThenLow) {
  // UTF-16 code units as stored, and the text read back: a pair makes one
  // character above U+FFFF; any other surrogate stays as it is.
  struct Row {
    std::vector<uint16_t> units;
    std::wstring text;
  };
  // A pair adds 0x10000 to ten bits from each unit: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
  // 0x1F600. The units E000 and D7FF lie just outside the surrogate range, and the last row has a
  // high surrogate followed only by the terminator, with which it must not pair.
  const Row rows[] = {
      {{0xD800, 0xDC00}, L"\U00010000"},
      {{0xDBFF, 0xDFFF}, L"\U0010FFFF"},
      {{0xD83D, 0xDE00, 'x'}, std::wstring(L"\U0001F600") + L"x"},
      {{0xD800, 0xE000}, L"\xD800\xE000"},
      {{0xD800, 0xDBFF}, L"\xD800\xDBFF"},
      {{0xDC00, 0xDC01}, L"\xDC00\xDC01"},
      {{0xDC00, 0xD800}, L"\xDC00\xD800"},
      {{0xD7FF, 0xDC00}, L"\xD7FF\xDC00"},
      {{'a', 0xDBFF}, L"a\xDBFF"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "first unit 0x" << std::hex << row.units[0]);
    // The length counts two bytes per unit plus two for the terminator, so three units give 8.
    // Only its lowest byte is filled in, which limits a row to 126 units.
    Bytes bytes = {0x01, 0x00, static_cast<unsigned char>(2 * row.units.size() + 2), 0x00, 0x00, 0x00};
    for (uint16_t u : row.units) {
      bytes.push_back(static_cast<unsigned char>(u & 0xFF));
      bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    bytes.insert(bytes.end(), {0x00, 0x00});
    MemoryLoad in(bytes.data(), bytes.size());
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    MSTR got;
    ASSERT_EQ(in.ReadWStringChunk(got), IO_OK);
    EXPECT_TRUE(got.str() == row.text);
  }
}

TEST(ChunkStream, StringWithoutTerminatorIsAnError) {
  struct Row { const char* name; Bytes bytes; };
  // An empty string still needs its two terminator bytes, so a chunk of length 0 is an error and
  // not an empty text. With three bytes, the last one is only half a unit.
  const Row rows[] = {
      {"no terminator", {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00}},
      {"odd byte count", {0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 0x00, 0x00}},
      {"empty chunk", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MemoryLoad in(r.bytes.data(), r.bytes.size());
    ASSERT_EQ(in.OpenChunk(), IO_OK);
    MSTR got(L"unchanged");
    EXPECT_EQ(in.ReadWStringChunk(got), IO_ERROR);
    // A failed read must leave the caller's string as it was, not cleared or partly filled.
    EXPECT_EQ(got, L"unchanged");
  }
}

// files

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("velquin_chunks_") + info->name());
    // Removes what an interrupted earlier run may have left, since the tests count the files in
    // this folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    fs::remove_all(dir_, ec);
  }
  std::wstring path(const char* name) const { return (dir_ / name).wstring(); }

  fs::path dir_;
};

TEST_F(Files, WriteThenReadGivesTheSameBytes) {
  const Bytes data = sampleStream();
  MSTR error;
  ASSERT_EQ(WriteFileBytes(path("a.bin").c_str(), data, &error), IO_OK) << error.str().size();
  Bytes back;
  ASSERT_EQ(ReadFileBytes(path("a.bin").c_str(), back, &error), IO_OK);
  EXPECT_EQ(back, data);
  // Overwriting replaces the whole file and leaves no temporary file.
  const Bytes shorter = {1, 2, 3};
  ASSERT_EQ(WriteFileBytes(path("a.bin").c_str(), shorter, &error), IO_OK);
  // The new data is shorter than the old, so a write over the old bytes without cutting the file
  // would leave a tail behind and be noticed.
  ASSERT_EQ(ReadFileBytes(path("a.bin").c_str(), back, &error), IO_OK);
  EXPECT_EQ(back, shorter);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, AFailedSaveLeavesTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  MSTR error;
  ASSERT_EQ(WriteFileBytes(path("scene.bin").c_str(), old, &error), IO_OK);
  {
    // The inner block limits the failure's lifetime, so it is over before the file is read back
    // below.
    const velquin_test::ScopedWriteFailure failing(dir_ / "scene.bin", old.size());
    EXPECT_EQ(WriteFileBytes(path("scene.bin").c_str(), sampleStream(), &error), IO_ERROR);
  }
  EXPECT_NE(error.str().find(L"scene.bin"), std::wstring::npos);
  Bytes back;
  ASSERT_EQ(ReadFileBytes(path("scene.bin").c_str(), back, &error), IO_OK);
  EXPECT_EQ(back, old);
  // One entry in the folder means that the unfinished temporary file was removed as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(Files, BadPathsAreErrorsWithAMessage) {
  struct Row { const char* name; std::wstring path; };
  const Row rows[] = {
      {"missing directory", path("no/such/dir/file.bin")},
      {"empty name", L""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MSTR writeError, readError;
    EXPECT_EQ(WriteFileBytes(r.path.c_str(), {1, 2}, &writeError), IO_ERROR);
    EXPECT_FALSE(writeError.isNull());
    // The buffer starts with a byte in it, so finding it empty afterwards proves that a failed
    // read clears it.
    Bytes back = {9};
    EXPECT_EQ(ReadFileBytes(r.path.c_str(), back, &readError), IO_ERROR);
    EXPECT_FALSE(readError.isNull());
    EXPECT_TRUE(back.empty());
  }
  // A null path is reported as an error like any other bad path, and a null message pointer is
  // allowed along with it.
  EXPECT_EQ(WriteFileBytes(nullptr, {1}, nullptr), IO_ERROR);
}

}  // namespace
