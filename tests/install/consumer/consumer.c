/* A client of the installed library: a frame with a square wave of period
 * 64 samples peaks at bin 4096 / 64 = 64. */
#include <stdio.h>

#include <toneprobe.h>

int main(void) {
    static int16_t frame[TONEPROBE_FRAME_LENGTH];
    for (int n = 0; n < TONEPROBE_FRAME_LENGTH; ++n) {
        frame[n] = (int16_t)(n % 64 < 32 ? 8000 : -8000);
    }
    HarmonicFreqs freqs;
    HarmonicPowers powers;
    ApplyFFT256(4096, frame, 0, &freqs, &powers);
    if (freqs.fundamental != 64 || freqs.second != 128 || !FreqCheck(64, freqs.fundamental)) {
        printf("unexpected fundamental %u\n", (unsigned)freqs.fundamental);
        return 1;
    }
    printf("toneprobe %d.%d.%d: peak at bin %u\n", TONEPROBE_VERSION_MAJOR, TONEPROBE_VERSION_MINOR,
           TONEPROBE_VERSION_PATCH, (unsigned)freqs.fundamental);
    return 0;
}
