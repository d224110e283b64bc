// SPDX-License-Identifier: LGPL-2.1-or-later
#include "AvcodecParameter.h"

#include <Orvex/CompressorData.h>

#include <cstring>
#include <vector>

namespace OrvexPlugins {

namespace {

// Saves a compressor's settings as a checksummed blob and restores them through
// IAMVfwCompressDialogs. getData() fetches the driver state and packs it behind the name, and
// setData() unpacks such a blob and hands the state back only if the checksum matches. Both rely
// on one layout: name length, name at two bytes a character, state size, state, checksum, with
// each number in four bytes, low byte first.
std::uint32_t readU32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void putU32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Allocates at least one byte, so the result is never null.
smart_ptr<unsigned char> bufferOf(const unsigned char* data, std::size_t size) {
  smart_ptr<unsigned char> p(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(p.get(), data, size);
  return p;
}

}  // namespace

CAvcodecParameter::CAvcodecParameter(smart_com<IAMVfwCompressDialogs> dialogs, std::wstring name)
    : dialogs_(std::move(dialogs)), name_(std::move(name)) {}

CAvcodecParameter::~CAvcodecParameter() = default;

bool CAvcodecParameter::hasDialog() const { return false; }

void CAvcodecParameter::callDialog(HWND /*parent*/) {}

bool CAvcodecParameter::setData(unsigned char* blob) {
  if (blob == nullptr) return false;
  // The blob comes from CCompressorData::getBlob: its own fields give its length.
  const std::uint32_t n = readU32(blob);
  const std::uint32_t s = readU32(blob + 4 + 2 * static_cast<std::size_t>(n));
  if (s == 0) return false;
  // The 12 covers the three numbers. With n = 3 and s = 10 the state size is at offset 10, the
  // length is 28 and the checksum is at 24.
  const std::size_t length = 12 + 2 * static_cast<std::size_t>(n) + s;
  Orvex::CCompressorData data(bufferOf(blob, length), 0);
  if (readU32(blob + length - 4) != data.CalculateChecksum()) return false;
  return dialogs_->SetState(data.getData().get(), static_cast<int>(s)) == S_OK;
}

unsigned char* CAvcodecParameter::getData() {
  int size = 0;
  // The first call asks only for the size, the second fills the buffer.
  if (dialogs_->GetState(nullptr, &size) != S_OK || size <= 0) return nullptr;
  std::vector<unsigned char> state(static_cast<std::size_t>(size));
  if (dialogs_->GetState(state.data(), &size) != S_OK) return nullptr;
  // Name and settings in the blob layout, then CCompressorData adds the checksum.
  std::vector<unsigned char> raw;
  putU32(raw, static_cast<std::uint32_t>(name_.size()));
  for (wchar_t c : name_) {
    raw.push_back(static_cast<unsigned char>(static_cast<std::uint32_t>(c) & 0xFF));
    raw.push_back(static_cast<unsigned char>((static_cast<std::uint32_t>(c) >> 8) & 0xFF));
  }
  putU32(raw, static_cast<std::uint32_t>(size));
  raw.insert(raw.end(), state.begin(), state.begin() + size);
  // Holds the checksum's place, so raw already has the full blob length.
  putU32(raw, 0);
  Orvex::CCompressorData data(bufferOf(raw.data(), raw.size()), static_cast<unsigned long>(raw.size()), 0);
  std::pair<unsigned long, smart_ptr<unsigned char>> blob = data.getBlob();
  // The caller takes over this array. Its length is not returned but follows from the fields
  // inside.
  auto* out = new unsigned char[blob.first];
  std::memcpy(out, blob.second.get(), blob.first);
  return out;
}

}  // namespace OrvexPlugins
