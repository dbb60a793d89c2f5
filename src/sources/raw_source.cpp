/*
 * Checks the given format, describes the stream and hands the reader to a PcmStreamSource. With
 * neither declared_frames nor dataBytes set, reading runs until the input ends.
 */
#include "raw_source.hpp"

#include "pcm_stream_source.hpp"
#include "stream_limits.hpp"

namespace toneprobe::sources {

std::unique_ptr<SampleSource> open_raw(std::unique_ptr<ByteReader> reader, const RawFormat& format) {
    check_rate_and_channels(reader->name(), "raw PCM is given", format.sample_rate, format.channels);
    StreamInfo info;
    // Copied while reader still owns the ByteReader; it is moved away in the return.
    info.name = reader->name();
    info.format = "raw PCM";
    info.encoding = "16-bit PCM";
    info.sample_rate = format.sample_rate;
    info.channels = format.channels;
    const PcmLayout layout{.encoding = Encoding::pcm_16, .order = ByteOrder::little, .dataBytes = std::nullopt};
    return std::make_unique<PcmStreamSource>(std::move(reader), std::move(info), layout,
                                             std::vector<std::string>{});
}

}  // namespace toneprobe::sources
