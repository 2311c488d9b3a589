// How ffmpeg and ffprobe read a media file that the page named: through the descriptor the
// editor opened and judged (handed to the child as descriptor 3 onward), with local files and
// single-file demuxers only, so that no playlist, concat list or image sequence leads the
// program on to files nobody granted, and no live playlist holds it waiting.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Containers of one file each, video and audio: MP4/MOV, Matroska/WebM, AVI, MPEG-TS and -PS,
// FLV, Ogg, ASF, MXF, WAV, MP3, FLAC, AAC, AIFF, CAF and Wave64, and one picture read as a
// stream (PNG, JPEG, GIF, WebP, BMP, TIFF: a still, or an animated GIF). Raw streams, playlists
// (HLS, DASH), concat lists and image sequences (image2) are left out.
inline constexpr const char* kSingleFileDemuxers =
    "mov,matroska,avi,mpegts,mpeg,flv,ogg,asf,mxf,wav,mp3,flac,aac,aiff,caf,w64,"
    "png_pipe,jpeg_pipe,gif,webp_pipe,bmp_pipe,tiff_pipe";

// The input options and the input of the file the child finds as descriptor `child_fd`.
inline std::vector<std::string> single_file_input(int child_fd) {
  return {"-protocol_whitelist", "file", "-format_whitelist", kSingleFileDemuxers,
          "-i",                  "file:/proc/self/fd/" + std::to_string(child_fd)};
}

}  // namespace qv
