// The codec and container matrix shared by the matrix test and its benchmark:
// every container and codec the player takes, as short ffmpeg CLI encodes.
#pragma once

#include <string>
#include <vector>

namespace matrix {

constexpr int kSeconds = 3;

struct Case
{
    const char* szName;   // test name, also the file's base name
    const char* szExt;
    const char* szVideo;  // ffmpeg video encoder arguments, null for sound only
    const char* szAudio;  // ffmpeg audio encoder arguments, null for pictures only
    int nRate;            // sample rate of the source tone
    const char* szMux;    // muxer arguments
    bool bDuration;       // the source reports the container's duration
    // A fault of the player that this case shows and that is not mended yet:
    // the test is skipped with it as the reason.
    const char* szKnownFault = nullptr;
    bool bVideo = szVideo != nullptr;
    bool bAudio = szAudio != nullptr;
};

namespace args {
constexpr const char* H264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25";
constexpr const char* HEVC = "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p -g 25";
constexpr const char* HVC1 = "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p -g 25 -tag:v hvc1";
constexpr const char* AV1 = "-c:v libsvtav1 -preset 12 -pix_fmt yuv420p -g 25";
constexpr const char* VP8 = "-c:v libvpx -deadline realtime -cpu-used 8 -g 25";
constexpr const char* VP9 = "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 25";
constexpr const char* MPEG2 = "-c:v mpeg2video -g 25";
constexpr const char* MPEG4 = "-c:v mpeg4 -g 25";
constexpr const char* THEORA = "-c:v libtheora -g 25";
}  // namespace args

inline std::vector<Case> Cases()
{
    using namespace args;
    return {
        {"mp4_h264_aac", ".mp4", H264, "-c:a aac -ac 2", 48000, "-movflags +faststart", true},
        {"mp4_hevc_aac_mono", ".mp4", HVC1, "-c:a aac -ac 1", 44100, "", true},
        {"mp4_av1_aac_51", ".mp4", AV1, "-c:a aac -ac 6", 48000, "", true},
        {"mp4_mpeg4_mp3", ".mp4", MPEG4, "-c:a libmp3lame -ac 2", 44100, "", true},
        {"fmp4_h264_aac", ".mp4", H264, "-c:a aac -ac 2", 48000, "-movflags frag_keyframe+empty_moov", true},
        {"mov_h264_aac", ".mov", H264, "-c:a aac -ac 2", 48000, "", true},
        {"flv_h264_mp3", ".flv", H264, "-c:a libmp3lame -ac 2", 44100, "-f flv", true},
        {"ts_h264_aac", ".ts", H264, "-c:a aac -ac 2", 48000, "-f mpegts", true},
        {"ts_hevc_aac", ".ts", HEVC, "-c:a aac -ac 2", 48000, "-f mpegts", true},
        {"ts_h264_mp3", ".ts", H264, "-c:a libmp3lame -ac 2", 44100, "-f mpegts", true},
        {"mp4_h264_aac22k", ".mp4", H264, "-c:a aac -ac 2", 22050, "", true},
        {"flv_h264_aac", ".flv", H264, "-c:a aac -ac 2", 44100, "-f flv", true},
        {"avi_mpeg4_pcm22k", ".avi", MPEG4, "-c:a pcm_s16le -ac 2", 22050, "", true},
        {"mkv_h264_flac", ".mkv", H264, "-c:a flac -ac 2", 44100, "", true},
        {"mkv_mpeg4_vorbis", ".mkv", MPEG4, "-c:a libvorbis -ac 2", 44100, "", true},
        {"mkv_hevc_opus", ".mkv", HEVC, "-c:a libopus -ac 2", 48000, "", true},
        {"webm_vp8_vorbis_mono", ".webm", VP8, "-c:a libvorbis -ac 1", 44100, "", true},
        {"webm_vp9_opus", ".webm", VP9, "-c:a libopus -ac 2", 48000, "", true},
        {"webm_av1_opus", ".webm", AV1, "-c:a libopus -ac 1", 48000, "", true},
        {"ogg_theora_vorbis", ".ogg", THEORA, "-c:a libvorbis -ac 2", 48000, "", true},
        {"ogg_vorbis", ".ogg", nullptr, "-c:a libvorbis -ac 2", 44100, "", true},
        {"ogg_opus", ".opus", nullptr, "-c:a libopus -ac 2", 48000, "", true},
        {"avi_mpeg4_mp3", ".avi", MPEG4, "-c:a libmp3lame -ac 2", 44100, "", true},
        {"avi_h264_pcm22k", ".avi", H264, "-c:a pcm_s16le -ac 2", 22050, "", true},
        {"ps_mpeg2_mp2", ".mpg", MPEG2, "-c:a mp2 -ac 2", 48000, "-f vob", true},
        {"mp3_44k", ".mp3", nullptr, "-c:a libmp3lame -ac 2", 44100, "", true},
        {"flac_48k", ".flac", nullptr, "-c:a flac -ac 2", 48000, "", true},
        {"m4a_aac_mono_22k", ".m4a", nullptr, "-c:a aac -ac 1", 22050, "", true},
        {"wav_pcm_8k", ".wav", nullptr, "-c:a pcm_s16le -ac 1", 8000, "", true},
        {"wav_pcm_22k", ".wav", nullptr, "-c:a pcm_s16le -ac 2", 22050, "", true},
        {"wav_pcm_44k", ".wav", nullptr, "-c:a pcm_s16le -ac 2", 44100, "", true},
        {"wav_pcm_48k", ".wav", nullptr, "-c:a pcm_s16le -ac 2", 48000, "", true},
    };
}

// ffmpeg CLI arguments (inputs and encoders, without the output name). The
// tone carries short bursts, so that the Vorbis encoder uses short blocks too.
inline std::string Args(const Case& c)
{
    std::string s;
    if (c.bVideo)
        s += "-f lavfi -i testsrc2=size=320x240:rate=25 ";
    if (c.bAudio)
        s += "-f lavfi -i \"aevalsrc=0.4*sin(440*2*PI*t)+0.3*sin(2*PI*t*3000)*lt(mod(t\\,0.3)\\,0.01):s=" +
             std::to_string(c.nRate) + "\" ";
    s += "-t " + std::to_string(kSeconds) + " ";
    if (c.bVideo)
        s += std::string(c.szVideo) + " ";
    if (c.bAudio)
        s += std::string(c.szAudio) + " ";
    return s + c.szMux;
}

inline std::string FileName(const Case& c) { return std::string("matrix_") + c.szName + c.szExt; }

}  // namespace matrix
