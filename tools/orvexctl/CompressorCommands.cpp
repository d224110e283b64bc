// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CompressorCommands.h"

#include <Orvex/CodecAdapterManager.h>
#include <Orvex/CompressorData.h>
#include <Orvex/Filter.h>
#include <Orvex/OrvexException.h>
#include <Orvex/utils.h>

#include <platform/compression.h>
#include <platform/devenum.h>

#include <cstring>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <stdexcept>

namespace orvexctl {

namespace {

// Lists the video compressors, saves and loads their settings as files, and finds or configures a
// compressor by name. An entry is identified by the FOURCC that ends its display name, which the
// table below turns into a short key. The commands have one shared manager build an adapter from
// an entry, downcast it to a compressor and then read or apply its data. The helpers report
// failure by throwing, and codec-settings turns those exceptions into a message and exit code 1.
struct Known {
  const char* key;
  const wchar_t* fourcc;
};
const Known kKnown[] = {
    {"mjpeg", L"MJPG"}, {"ffv1", L"FFV1"}, {"huffyuv", L"HFYU"}, {"mpeg4", L"FMP4"}, {"h264", L"H264"}};

// The FOURCC that ends an entry's display name ("...\MJPG").
std::wstring fourccOf(const Orvex::CFilterInfo& info) {
  const std::wstring display = info.getDisplayName();
  // A display name without a backslash gives an empty FOURCC, not the whole name.
  const std::size_t slash = display.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : display.substr(slash + 1);
}

std::string keyOf(const std::wstring& fourcc) {
  for (const Known& k : kKnown) {
    if (fourcc == k.fourcc) return k.key;
  }
  // A FOURCC outside the table is its own key, so an unlisted codec can still be selected by it.
  return Orvex::strWCharToString(fourcc);
}

// One manager for the process: it alone holds the codec adapters (they load once).
Orvex::CCodecAdapterManager& codecAdapters() {
  static Orvex::CCodecAdapterManager manager;
  return manager;
}

// The returned reference points into the object that `filter` owns, so the caller must keep that
// smart_ptr alive while it uses the compressor.
Orvex::CCompressorFilter& asCompressor(const smart_ptr<Orvex::CFilter>& filter) {
  auto* compressor = dynamic_cast<Orvex::CCompressorFilter*>(filter.get());
  if (compressor == nullptr) throw std::runtime_error("the codec adapter manager made no compressor");
  return *compressor;
}

// Has the same signature as orvexctl::usage in CommandSupport.h. Including that header here would
// make the unqualified calls below ambiguous.
int usage(std::ostream& err, const std::string& text) {
  err << "orvexctl: " << text << "\n";
  return 2;
}

}  // namespace

Orvex::CFilterInfo findCompressor(const std::string& name) {
  auto list = Orvex::CFilter::getAvailableFilters(CLSID_VideoCompressorCategory);
  std::string known;
  for (const Orvex::CFilterInfo& info : *list) {
    const std::wstring fourcc = fourccOf(info);
    const std::string key = keyOf(fourcc);
    // With the FOURCC "MJPG", both "mjpeg" and "MJPG" match, as does the exact friendly name. The
    // comparisons respect case, and the first matching entry is returned.
    if (name == key || name == Orvex::strWCharToString(fourcc) ||
        name == Orvex::strWCharToString(info.getFriendlyName())) {
      return info;
    }
    known += (known.empty() ? "" : ", ") + key;
  }
  // Reached after every entry was passed over, so `known` holds the keys of the whole category; it
  // is empty when the category is.
  throw std::runtime_error("no compressor '" + name + "' (this machine has: " + known + ")");
}

void applyCompression(const Orvex::CFilter& compressor, std::optional<double> quality, std::optional<long> keyFrames) {
  // With nothing to set, a compressor without IAMVideoCompression is accepted as it is.
  if (!quality && !keyFrames) return;
  smart_com<IAMVideoCompression> vc;
  if (compressor.get()->QueryInterface(IID_IAMVideoCompression, vc.putVoid()) != S_OK) {
    throw std::runtime_error("the compressor has no compression control");
  }
  // Anything but S_OK counts as a refusal, other success codes included. Quality goes first, so it
  // stays applied when the key-frame rate is then refused.
  if (quality && vc->put_Quality(*quality) != S_OK) throw std::runtime_error("the compressor refused the quality");
  if (keyFrames && vc->put_KeyFrameRate(static_cast<LONG>(*keyFrames)) != S_OK) {
    throw std::runtime_error("the compressor refused the key-frame rate");
  }
}

void loadSettings(Orvex::CCompressorFilter& compressor, const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file still gets one byte, so the blob pointer is not null; the length passed on below
  // remains 0.
  smart_ptr<unsigned char> blob(new unsigned char[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(blob.get(), bytes.data(), bytes.size());
  // The file's length bounds the blob: a truncated file is refused, not read past.
  Orvex::CCompressorData data(blob, static_cast<unsigned long>(bytes.size()), 1);
  // The order matters: the blob must prove intact before its filter identity is compared or its
  // stored name is quoted in a message.
  if (!data.isValid()) throw std::runtime_error(file + " holds no intact compressor settings");
  if (!data.isCorrespondingFilter(compressor)) {
    throw std::runtime_error(file + " holds the settings of " + Orvex::strWCharToString(data.getFilterName()));
  }
  try {
    compressor.setData(data);
  } catch (const Orvex::COrvexException&) {
    // Rethrown as std::runtime_error, so callers see one exception type for a refusal and the
    // message names the file.
    throw std::runtime_error("the compressor refused the settings in " + file);
  }
}

int runCompressors(std::ostream& out, std::ostream& err) {
  try {
    auto list = Orvex::CFilter::getAvailableFilters(CLSID_VideoCompressorCategory);
    if (list->empty()) {
      out << "No video compressors.\n";
      return 0;
    }
    out << std::left << std::setw(10) << "NAME" << std::setw(8) << "FOURCC" << std::setw(10) << "SETTINGS"
        << "COMPRESSOR\n";
    for (Orvex::CFilterInfo& info : *list) {
      bool saveable = false;
      try {
        // The adapter is a temporary that lives to the end of this statement, long enough for the
        // reference from asCompressor. When the library throws, `saveable` stays false and the row
        // is still printed.
        saveable = asCompressor(codecAdapters().CreateAdapter(info)).getData().isValid();
      } catch (const Orvex::COrvexException&) {
      }
      const std::wstring fourcc = fourccOf(info);
      out << std::setw(10) << keyOf(fourcc) << std::setw(8) << Orvex::strWCharToString(fourcc) << std::setw(10)
          << (saveable ? "yes" : "no") << Orvex::strWCharToString(info.getFriendlyName()) << "\n";
    }
    return 0;
  } catch (const Orvex::COrvexException& e) {
    err << "orvexctl: " << e.what() << "\n";
    return 1;
  }
}

int runCodecSettings(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 3 || (args[0] != "save" && args[0] != "load")) {
    return usage(err, "usage: orvexctl codec-settings save|load NAME FILE [--quality Q] [--keyframes N]");
  }
  const bool save = args[0] == "save";
  std::optional<double> quality;
  std::optional<long> keyFrames;
  // Options start after the action, NAME and FILE. Both need `save`, so a load with any option is
  // a usage error.
  for (std::size_t i = 3; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    try {
      if (save && args[i] == "--quality" && hasValue) {
        quality = std::stod(args[++i]);
        if (*quality < 0 || *quality > 1) return usage(err, "--quality takes a number from 0 to 1");
      } else if (save && args[i] == "--keyframes" && hasValue) {
        keyFrames = std::stol(args[++i]);
        if (*keyFrames < 0) return usage(err, "--keyframes takes a number of frames (0: the codec's default)");
      } else {
        return usage(err, "unknown or incomplete option '" + args[i] + "'");
      }
    } catch (const std::exception&) {
      // The index moved on to the value before the conversion threw, so args[i - 1] is the
      // option's name.
      return usage(err, "option '" + args[i - 1] + "' takes a number");
    }
  }
  const std::string& file = args[2];
  try {
    Orvex::CFilterInfo info = findCompressor(args[1]);
    // `made` owns the filter and `compressor` merely refers to it, so `made` has to stay in scope
    // for the rest of the block.
    smart_ptr<Orvex::CFilter> made = codecAdapters().CreateAdapter(info);
    Orvex::CCompressorFilter& compressor = asCompressor(made);
    if (save) {
      applyCompression(compressor, quality, keyFrames);
      Orvex::CCompressorData data = compressor.getData();
      if (!data.isValid()) {
        err << "orvexctl: the settings of " << args[1]
            << " cannot be saved: no codec adapter serves it (orvex-avcodec.tca beside liborvex)\n";
        return 1;
      }
      // Set before the blob is taken, because loadSettings quotes this name when a file belongs to
      // another compressor.
      data.setFilterName(compressor);
      std::pair<unsigned long, smart_ptr<unsigned char>> blob = data.getBlob();
      std::ofstream outFile(file, std::ios::binary | std::ios::trunc);
      outFile.write(reinterpret_cast<const char*>(blob.second.get()), static_cast<std::streamsize>(blob.first));
      // Closing flushes the buffered bytes, so the test below also catches errors that show up
      // just then, such as a full disk, besides a failed open or write.
      outFile.close();
      if (!outFile) {
        err << "orvexctl: cannot write " << file << "\n";
        return 1;
      }
      out << "saved the settings of " << Orvex::strWCharToString(info.getFriendlyName()) << " (" << blob.first
          << " bytes, checksum " << data.CalculateChecksum() << ") to " << file << "\n";
      return 0;
    }
    loadSettings(compressor, file);
    smart_com<IAMVideoCompression> vc;
    // These starting values mean "default" in the output and remain when the compressor has no
    // IAMVideoCompression.
    double q = -1;
    LONG k = 0;
    if (compressor.get()->QueryInterface(IID_IAMVideoCompression, vc.putVoid()) == S_OK) {
      vc->get_Quality(&q);
      vc->get_KeyFrameRate(&k);
    }
    out << "loaded " << file << " into " << Orvex::strWCharToString(info.getFriendlyName()) << ": quality "
        << (q < 0 ? std::string("default") : std::to_string(q)) << ", key frames every "
        << (k == 0 ? std::string("(default)") : std::to_string(k)) << "\n";
    return 0;
  } catch (const std::runtime_error& e) {
    err << "orvexctl: " << e.what() << "\n";
  } catch (const Orvex::COrvexException& e) {
    err << "orvexctl: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace orvexctl
