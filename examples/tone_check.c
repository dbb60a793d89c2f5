/* Checks a synthetic 1 kHz tone of amplitude 10000 sampled at 48000 Hz the
 * way a test program checks a recorded one: analyse one frame, then judge
 * its frequency against the expected 1000 Hz and its level and harmonics. */
#include <math.h>
#include <stdio.h>

#include "toneprobe.h"

enum { kSampleRate = 48000, kToneHz = 1000, kAmplitude = 10000 };

int main(void) {
    static int16_t samples[TONEPROBE_FRAME_LENGTH];
    const double pi = 3.14159265358979323846;
    for (int n = 0; n < TONEPROBE_FRAME_LENGTH; ++n) {
        samples[n] = (int16_t)lround(kAmplitude * sin(2.0 * pi * kToneHz * n / kSampleRate));
    }

    HarmonicFreqs freqs;
    HarmonicPowers powers;
    ApplyFFT256(kSampleRate, samples, 0, &freqs, &powers);

    const uint32_t lowLimit = 1000;
    const uint32_t highLimit = 1000000000;
    const int frequencyOk = FreqCheck(kToneHz, freqs.fundamental);
    const int magnitudeOk = MagnitudeCheck(lowLimit, highLimit, &powers);

    printf("tone: %d Hz, amplitude %d, sampled at %d Hz\n", kToneHz, kAmplitude, kSampleRate);
    printf("frequencies (Hz): fundamental %u, second %u, third %u\n", (unsigned)freqs.fundamental,
           (unsigned)freqs.second, (unsigned)freqs.third);
    printf("powers: fundamental %u, second %u, third %u\n", (unsigned)powers.fundamental,
           (unsigned)powers.second, (unsigned)powers.third);
    printf("FreqCheck(%d): %s\n", kToneHz, frequencyOk ? "pass" : "fail");
    printf("MagnitudeCheck(%u, %u): %s\n", (unsigned)lowLimit, (unsigned)highLimit,
           magnitudeOk ? "pass" : "fail");
    return frequencyOk && magnitudeOk ? 0 : 1;
}
