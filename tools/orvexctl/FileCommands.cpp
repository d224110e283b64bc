// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FileCommands.h"

#include "CommandSupport.h"
#include "MediaFilePlayer.h"

#include <Orvex/Orvex.h>

#include <platform/graph.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace orvexctl {

namespace {

using Orvex::CVideoFormat;
namespace fs = std::filesystem;

// Plays a media file through the graph with a running frame count, and repairs an AVI by copying
// its packets, without decoding, into a newly muxed file. A repair works on a temporary file in
// the target's directory: remux fills and closes it, syncPath flushes it, a rename puts it in
// place, and the directory is flushed last. Failures are thrown as CommandError inside the
// function handed to guarded, and the destructors of InputFile and OutputFile release what was
// open by then.
std::string avText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// ---- play ---------------------------------------------------------------------------------

std::string describe(CVideoFormat& format) {
  const SIZE size = format.getSize();
  std::ostringstream text;
  // The height can be negative, so its magnitude is printed: -480 shows as 480.
  text << format.getSubTypeString() << " " << size.cx << "x" << (size.cy < 0 ? -size.cy : size.cy);
  const __int64 duration = format.getFrameRate();
  // The value is a frame duration in 100 ns units: 333333 prints as 30.000 fps. Zero or less
  // leaves the rate out, which also avoids a division by zero.
  if (duration > 0) text << ", " << std::fixed << std::setprecision(3) << 1e7 / double(duration) << " fps";
  return text.str();
}

// ---- repair -------------------------------------------------------------------------------

struct InputFile {
  AVFormatContext* context = nullptr;
  // A failed open leaves the context null, and avformat_close_input does nothing then.
  ~InputFile() { avformat_close_input(&context); }
};

// Owns the muxer and the temporary file, so a throw at any step closes and removes both. The I/O
// context is closed first because avformat_free_context does not close it; after a complete remux
// it is already null.
struct OutputFile {
  AVFormatContext* context = nullptr;
  std::string temp;  // removed unless it was renamed into place
  bool kept = false;
  ~OutputFile() {
    if (context != nullptr) {
      if (context->pb != nullptr) avio_closep(&context->pb);
      avformat_free_context(context);
    }
    if (!temp.empty() && !kept) ::unlink(temp.c_str());
  }
};

void syncPath(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) throw CommandError("cannot open " + path + " to flush it: " + errnoText(errno));
  const int rc = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) throw CommandError("cannot flush " + path + ": " + errnoText(error));
}

// Packets counts what was written for all streams, video included; dropped ones are counted apart
// and are not part of it.
struct RepairCounts {
  std::uint64_t packets = 0;
  std::uint64_t videoFrames = 0;
  std::uint64_t dropped = 0;
};

// The caller sets output.temp beforehand. The muxer lives in output rather than here, so its
// destructor cleans up when this throws. On return the file is closed and ready to be flushed.
RepairCounts remux(const std::string& in, OutputFile& output) {
  InputFile input;
  AVDictionary* options = nullptr;
  // Limits libavformat to local files. The "file:" prefix below keeps a name with a colon, such as
  // "a:b.avi", from being taken for a protocol.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  int rc = avformat_open_input(&input.context, ("file:" + in).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (rc < 0) throw CommandError("cannot read " + in + ": " + avText(rc));
  if (std::strcmp(input.context->iformat->name, "avi") != 0)
    throw CommandError(in + " is not an AVI file (libavformat reads it as " + input.context->iformat->name + ")");
  rc = avformat_find_stream_info(input.context, nullptr);
  if (rc < 0) throw CommandError("cannot read the streams of " + in + ": " + avText(rc));
  if (input.context->nb_streams == 0) throw CommandError(in + " holds no stream: its headers are damaged");

  rc = avformat_alloc_output_context2(&output.context, nullptr, "avi", output.temp.c_str());
  if (rc < 0 || output.context == nullptr) throw CommandError("cannot set up the AVI muxer: " + avText(rc));
  for (unsigned i = 0; i < input.context->nb_streams; ++i) {
    const AVStream* from = input.context->streams[i];
    AVStream* to = avformat_new_stream(output.context, nullptr);
    if (to == nullptr) throw CommandError("out of memory");
    rc = avcodec_parameters_copy(to->codecpar, from->codecpar);
    if (rc < 0) throw CommandError("cannot copy stream " + std::to_string(i) + ": " + avText(rc));
    // Only a hint: avformat_write_header may choose another time base, which is why the packet
    // loop rescales to the stream's value as it stands after the header.
    to->time_base = from->time_base;
    to->avg_frame_rate = from->avg_frame_rate;
    to->r_frame_rate = from->r_frame_rate;
  }
  rc = avio_open(&output.context->pb, ("file:" + output.temp).c_str(), AVIO_FLAG_WRITE);
  if (rc < 0) throw CommandError("cannot create " + output.temp + ": " + avText(rc));
  rc = avformat_write_header(output.context, nullptr);
  if (rc < 0) throw CommandError("cannot write the AVI header: " + avText(rc));

  RepairCounts counts;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) throw CommandError("out of memory");
  // Frees the packet on the throwing paths of the loop as well as on return.
  struct Free {
    AVPacket*& p;
    ~Free() { av_packet_free(&p); }
  } freePacket{packet};
  for (;;) {
    rc = av_read_frame(input.context, packet);
    if (rc == AVERROR_EOF) break;
    if (rc < 0)
      throw CommandError("reading " + in + " failed after " + std::to_string(counts.packets) +
                         " packets: " + avText(rc));
    if (packet->flags & AV_PKT_FLAG_CORRUPT) {
      ++counts.dropped;  // cut off by the end of the file: not a whole frame
      av_packet_unref(packet);
      continue;
    }
    const AVStream* from = input.context->streams[packet->stream_index];
    const AVStream* to = output.context->streams[packet->stream_index];
    const bool video = from->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Keeps the time and changes the unit: a timestamp of 3 in 1/25 s becomes 120 in 1/1000 s.
    av_packet_rescale_ts(packet, from->time_base, to->time_base);
    // The offset belonged to the input file; -1 marks it unknown.
    packet->pos = -1;
    // Takes over the packet's data and leaves the packet blank, so this path needs no unref,
    // unlike the dropped one.
    rc = av_interleaved_write_frame(output.context, packet);
    if (rc < 0) throw CommandError("writing " + output.temp + " failed: " + avText(rc));
    ++counts.packets;
    if (video) ++counts.videoFrames;
  }
  rc = av_write_trailer(output.context);
  if (rc < 0) throw CommandError("cannot finish " + output.temp + ": " + avText(rc));
  // Closing flushes the last buffered bytes, so a late write error, such as a full disk, shows up
  // here; the destructor would ignore it.
  rc = avio_closep(&output.context->pb);
  if (rc < 0) throw CommandError("cannot close " + output.temp + ": " + avText(rc));
  return counts;
}

}  // namespace

int runPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return usage(err, "usage: orvexctl play FILE");
  return guarded(err, [&] {
    MediaFilePlayer player(args[0]);
    CVideoFormat format = player.format();
    out << "playing " << args[0] << ": " << describe(format);
    if (player.streams() > 1) out << " (video stream 1 of " << player.streams() << ")";
    out << "\n" << std::flush;

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    player.start();
    player.waitForEnd([&](const MediaFilePlayer::Totals& sofar) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      out << "  " << sofar.frames << " frames, " << std::fixed << std::setprecision(1) << double(sofar.frames) / elapsed
          << " fps\n"
          << std::flush;
    });
    const MediaFilePlayer::Totals totals = player.stop();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    out << "played " << totals.frames << " frames (" << std::fixed << std::setprecision(1) << double(totals.bytes) / 1e6
        << " MB, " << std::setprecision(2) << double(totals.lastEnd) / 1e7 << " s of stream) in " << elapsed
        << " s: " << double(totals.frames) / elapsed << " fps\n";
    // The totals are printed first, so a playback that broke off still reports how far it came.
    if (totals.ended != EC_COMPLETE) {
      const std::string why = player.reason();
      throw CommandError(
          "playback stopped by an error: " + Orvex::getCOMMessage(static_cast<HRESULT>(totals.endParam)) +
          (why.empty() ? "" : " (" + why + ")"));
    }
    return 0;
  });
}

int runRepair(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args.size() > 2) return usage(err, "usage: orvexctl repair IN.avi [OUT.avi]");
  av_log_set_level(AV_LOG_QUIET);  // the failures are reported here, with the file's name
  return guarded(err, [&] {
    const std::string& in = args[0];
    struct stat inInfo {};
    if (::stat(in.c_str(), &inInfo) != 0) throw CommandError("cannot read " + in + ": " + errnoText(errno));
    if (!S_ISREG(inInfo.st_mode)) throw CommandError(in + " is not a regular file");
    if (::access(in.c_str(), R_OK) != 0) throw CommandError("cannot read " + in + ": " + errnoText(errno));
    std::string target = args.size() == 2 ? args[1] : in;
    struct stat outInfo {};
    const bool outExists = ::stat(target.c_str(), &outInfo) == 0;
    // Device and inode identify the file whatever path names it, so "./a.avi" and "a.avi" count as
    // the same one.
    const bool inPlace = outExists && outInfo.st_dev == inInfo.st_dev && outInfo.st_ino == inInfo.st_ino;
    if (outExists && !inPlace)
      throw CommandError(target + " exists: it is not overwritten (remove it, or leave OUT out to repair " + in +
                         " in place)");
    if (inPlace) target = in;

    // The new file is written beside the target and renamed over it only when complete, so
    // a failure at any point leaves the input as it was.
    const fs::path targetPath(target);
    // The temporary file must share the target's directory because rename cannot cross file
    // systems. A bare "clip.avi" has no parent path and uses ".".
    const fs::path directory = targetPath.has_parent_path() ? targetPath.parent_path() : fs::path(".");
    std::string temp = (directory / ("." + targetPath.filename().string() + ".repair-XXXXXX")).string();
    // Creates the file under a unique name and writes that name over the X's in temp.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw CommandError("cannot create a file in " + directory.string() + ": " + errnoText(errno));
    // The repaired file keeps the input's permissions.
    const bool moded = ::fchmod(fd, inInfo.st_mode & 07777) == 0;
    const int modeError = errno;
    ::close(fd);
    // Takes charge of the temporary file before the mode check, so that failure removes it too.
    OutputFile output;
    output.temp = temp;
    if (!moded) throw CommandError("cannot set the permissions of " + temp + ": " + errnoText(modeError));
    const RepairCounts counts = remux(in, output);
    // Checked before the rename, so an empty result never replaces the input.
    if (counts.packets == 0) throw CommandError(in + " holds no whole frame: nothing to repair");
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    syncPath(temp, false);
    if (::rename(temp.c_str(), target.c_str()) != 0)
      throw CommandError("cannot rename " + temp + " to " + target + ": " + errnoText(errno));
    output.kept = true;
    // Makes the rename itself durable, since the new name is stored in the directory.
    syncPath(directory.string(), true);
    out << "repaired " << in << (inPlace ? " in place" : " into " + target) << ": " << counts.videoFrames
        << " video frames";
    // With 130 packets of which 100 are video, this adds "30 other packets".
    if (counts.packets > counts.videoFrames) out << ", " << counts.packets - counts.videoFrames << " other packets";
    if (counts.dropped > 0) out << "; " << counts.dropped << " cut-off packet(s) dropped";
    out << "\n";
    return 0;
  });
}

}  // namespace orvexctl
