// Fixtures of the 7-Zip binding's tests: source trees, UDF images made by genisoimage, digests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/core/ustring.h"
#include "tests/support/loop_volume.h"
#include "tests/support/util.h"

namespace ztest7z {

// Folder of the fake codec libraries built beside the tests.
std::string FakeLibrary(const std::string& name);

inline String U(const std::string& utf8) { return rtl::FromUtf8(utf8); }

// Writes size bytes of seeded pseudo-random data, creating missing folders.
void WriteRandomFile(const std::string& path, uint64_t size, uint32_t seed);
void WriteText(const std::string& path, const std::string& text);
bool Exists(const std::string& path);  // without following a final symbolic link

// A UDF image of a folder, as genisoimage makes it (with Joliet and Rock Ridge beside).
void MakeUdfImage(const std::string& sourceDir, const std::string& image);

// Renames entries of a UDF image in place: every file identifier whose 8-bit name is from
// becomes to (of the same length), with its descriptor's CRC and checksum made right again, so
// the image carries names no file system would let genisoimage write. Answers how many.
int PatchUdfName(const std::string& image, const std::string& from, const std::string& to);

// Every regular file below root, by its path relative to root: "size:hash" of its content.
std::map<std::string, std::string> Digest(const std::string& root);

// The message of the exception f raises, or "(nothing raised)".
std::string MessageOf(const std::function<void()>& f);

// True while a file whose path contains fragment is mapped into this process.
bool IsMapped(const std::string& fragment);

}  // namespace ztest7z
