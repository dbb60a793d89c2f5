/*
 * JNI glue for com.example.toneprobe.ToneProbe (ToneProbe.java beside this
 * file): the native half of
 *
 *     static native int[] analyze(short[] samples, int offset, int sampleRate);
 *
 * It analyses samples[offset] ... samples[offset + 4095] with ApplyFFT256 and
 * returns a new int[6]:
 *
 *     { fundamentalHz, secondHz, thirdHz,
 *       fundamentalPower, secondPower, thirdPower }
 *
 * The library reports these as uint32_t; each is stored bit for bit in a
 * Java int, so a value above 2147483647 reads as negative in Java.  Read them
 * with Integer.toUnsignedLong(result[i]).
 *
 * The library does not validate its arguments, so this glue does: a null
 * array, a negative offset or a frame that runs past the end of the array
 * throws IllegalArgumentException (and the method returns null).
 * sampleRate is handed on as the unsigned value of its bits, as the library
 * takes it; pass the real rate (e.g. 48000).
 *
 * Build it as libtoneprobe_jni.so linked against libtoneprobe.so
 * (CMakeLists.txt beside this file).  Copy it into your app and rename the
 * Java package and the exported function to match your own class.
 */
#include <jni.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "toneprobe.h"

/* The array copy below relies on these. */
_Static_assert(sizeof(jshort) == sizeof(int16_t), "jshort must be 16 bits");
_Static_assert(sizeof(jint) == sizeof(uint32_t), "jint must be 32 bits");

enum { kFrameLength = TONEPROBE_FRAME_LENGTH, kResultLength = 6 };

/*
 * ApplyFFT256 works in one library-wide buffer and takes no lock itself, so
 * two calls must never overlap.  Java may call analyze() from any number of
 * threads; this mutex lets one analysis run at a time.  A mutex rather than a
 * spin lock: a frame takes a noticeable time to analyse, and a waiting thread
 * should sleep instead of burning a core (and on Android a spinning
 * high-priority thread could starve the low-priority holder).  The static
 * initialiser needs no set-up call and no clean-up; bionic supports it.
 */
static pthread_mutex_t g_apply_fft256_lock = PTHREAD_MUTEX_INITIALIZER;

/* Throws IllegalArgumentException with the given message. */
static void throw_illegal_argument(JNIEnv *env, const char *message) {
    jclass cls = (*env)->FindClass(env, "java/lang/IllegalArgumentException");
    if (cls != NULL) { /* otherwise FindClass has already thrown */
        (*env)->ThrowNew(env, cls, message);
        (*env)->DeleteLocalRef(env, cls);
    }
}

JNIEXPORT jintArray JNICALL Java_com_example_toneprobe_ToneProbe_analyze(JNIEnv *env,
                                                                         jclass clazz,
                                                                         jshortArray samples,
                                                                         jint offset,
                                                                         jint sampleRate) {
    (void)clazz;

    if (samples == NULL) {
        throw_illegal_argument(env, "samples is null");
        return NULL;
    }
    if (offset < 0) {
        throw_illegal_argument(env, "offset is negative");
        return NULL;
    }
    /* offset + 4096 <= length, written so that nothing can overflow:
     * offset >= 0 here, and length - 4096 is only formed when length >= 4096. */
    const jsize length = (*env)->GetArrayLength(env, samples);
    if (length < kFrameLength || offset > length - kFrameLength) {
        throw_illegal_argument(env, "samples holds fewer than 4096 values from offset on");
        return NULL;
    }

    /* Copy the frame onto the stack (8 KiB) instead of pinning the Java
     * array: the copy is cheap next to the analysis, and the garbage collector
     * is never held up.  ApplyFFT256 needs at most another 10 KiB of stack;
     * a Java thread on Android has far more than 18 KiB. */
    jshort frame[kFrameLength];
    (*env)->GetShortArrayRegion(env, samples, offset, kFrameLength, frame);
    if ((*env)->ExceptionCheck(env)) {
        return NULL;
    }

    HarmonicFreqs freqs;
    HarmonicPowers powers;
    pthread_mutex_lock(&g_apply_fft256_lock);
    ApplyFFT256((uint32_t)sampleRate, (const int16_t *)frame, 0, &freqs, &powers);
    pthread_mutex_unlock(&g_apply_fft256_lock);

    /* uint32_t to jint bit for bit (a plain cast of a value above INT32_MAX
     * is implementation-defined in C; memcpy is exact). */
    const uint32_t values[kResultLength] = {freqs.fundamental,  freqs.second,  freqs.third,
                                            powers.fundamental, powers.second, powers.third};
    jint result[kResultLength];
    memcpy(result, values, sizeof result);

    jintArray out = (*env)->NewIntArray(env, kResultLength);
    if (out == NULL) { /* OutOfMemoryError is pending */
        return NULL;
    }
    (*env)->SetIntArrayRegion(env, out, 0, kResultLength, result);
    return out;
}
