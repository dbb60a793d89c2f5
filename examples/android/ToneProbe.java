package com.example.toneprobe;

/**
 * Java side of the toneprobe JNI glue (toneprobe_jni.c beside this file).
 *
 * <p>Usage, e.g. on 4096 samples of 16-bit mono PCM recorded at 48 kHz:
 *
 * <pre>{@code
 * short[] pcm = ...;  // at least offset + 4096 samples
 * int[] r = ToneProbe.analyze(pcm, 0, 48000);
 * long fundamentalHz = Integer.toUnsignedLong(r[ToneProbe.FUNDAMENTAL_HZ]);
 * long p1 = Integer.toUnsignedLong(r[ToneProbe.FUNDAMENTAL_POWER]);
 * long p2 = Integer.toUnsignedLong(r[ToneProbe.SECOND_POWER]);
 * double secondDb = 10 * Math.log10((double) p2 / p1);  // -Infinity when p2 == 0
 * }</pre>
 *
 * <p>analyze may be called from any thread; the glue lets one analysis run at
 * a time.
 */
public final class ToneProbe {
    static {
        // libtoneprobe_jni.so depends on libtoneprobe.so. On API 31 the dynamic
        // linker finds that dependency in the app's native library directory by
        // itself; loading libtoneprobe first is harmless and makes the order
        // explicit.
        System.loadLibrary("toneprobe");
        System.loadLibrary("toneprobe_jni");
    }

    /** Samples in one analysis frame. */
    public static final int FRAME_LENGTH = 4096;

    /** Indices into the array that {@link #analyze} returns. */
    public static final int FUNDAMENTAL_HZ = 0;
    public static final int SECOND_HZ = 1;
    public static final int THIRD_HZ = 2;
    public static final int FUNDAMENTAL_POWER = 3;
    public static final int SECOND_POWER = 4;
    public static final int THIRD_POWER = 5;

    private ToneProbe() {}

    /**
     * Analyses samples[offset] ... samples[offset + 4095] sampled at sampleRate
     * Hz and returns a new int[6]: the frequencies in whole Hz of the strongest
     * bin and of its second and third harmonics, then the powers at those
     * three bins. Every value is an unsigned 32-bit number: read it with
     * Integer.toUnsignedLong.
     *
     * @throws IllegalArgumentException if samples is null, offset is negative
     *     or fewer than 4096 samples follow offset
     */
    public static native int[] analyze(short[] samples, int offset, int sampleRate);
}
