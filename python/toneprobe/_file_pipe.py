"""A Python file object handed to the C sources as a pipe.

The sources read file descriptors; a file object (an open file, a BytesIO, a
socket's makefile) may have none.  A thread copies the object's bytes into a
pipe whose read end the sources open as /dev/fd/N, so the object is read
forward from its current position, as a pipe is: WAV, raw PCM and FLAC
stream; formats that need to seek do not.

Reading stops once the analysis is done, as the tool stops reading its
standard input: a producer that keeps its end open (a socket, a pipe) is
not waited for.  For an unbuffered file or socket, and a buffered reader
over one, the thread waits for bytes before each read, so it reads nothing
after the analysis.  Any other object is read as it comes: a read already
started when the analysis ends finishes in the background, and its bytes
are dropped.
"""

from __future__ import annotations

import contextlib
import io
import os
import select
import threading
from typing import BinaryIO, Iterator, Optional

# More than any reader's buffer holds, so that one read1 empties it: what
# is left to read is then all in the descriptor, and waiting on it is safe.
_CHUNK = 1 << 18


def _waitable_descriptor(fileobj: BinaryIO) -> Optional[int]:
    """The descriptor that says when ``fileobj`` has bytes, or None for an
    object that may hold bytes of its own (BytesIO, decompressors, ...)."""
    if not isinstance(fileobj, (io.BufferedReader, io.RawIOBase)):
        return None
    try:
        return fileobj.fileno()
    except (OSError, ValueError):  # no descriptor, or closed
        return None


@contextlib.contextmanager
def pipe_from(fileobj: BinaryIO) -> Iterator[str]:
    """Yields a path that reads the bytes of ``fileobj`` until the block
    ends."""
    if isinstance(fileobj, io.TextIOBase):  # its reads would decode audio as text
        raise TypeError("the file object must be opened in binary mode (it is a text file)")
    read_fd, write_fd = os.pipe()
    stop_read_fd, stop_write_fd = os.pipe()  # closing the write end wakes a waiting pump
    waitable = _waitable_descriptor(fileobj)
    # A buffered reader's read1 gives what is there without waiting for
    # more; a raw file's or socket's read does the same.
    read = fileobj.read1 if isinstance(fileobj, io.BufferedReader) else fileobj.read
    lock = threading.Lock()
    state = {"stopped": False, "reading": False}
    failure: list[BaseException] = []

    def next_chunk() -> Optional[bytes]:
        with lock:
            if state["stopped"]:
                return None
            state["reading"] = True
        try:
            return read(_CHUNK)
        finally:
            with lock:
                state["reading"] = False

    def wait_for_bytes() -> bool:
        """False once the analysis is done."""
        poller = select.poll()
        poller.register(waitable, select.POLLIN)
        poller.register(stop_read_fd, select.POLLIN)
        return all(fd != stop_read_fd for fd, _ in poller.poll())

    def pump() -> None:
        try:
            with open(write_fd, "wb", buffering=0, closefd=True) as out:
                while True:
                    chunk = next_chunk()
                    if not chunk:
                        break
                    if not isinstance(chunk, (bytes, bytearray, memoryview)):
                        raise TypeError("the file object must be opened in binary mode (read() gave "
                                        f"{type(chunk).__name__}, not bytes)")
                    out.write(chunk)
                    if waitable is not None and not wait_for_bytes():
                        break
        except BrokenPipeError:
            pass  # the reader had what it needed
        except BaseException as error:  # reported to the caller once the reader is done
            failure.append(error)
        finally:
            os.close(stop_read_fd)

    def stop() -> None:
        with lock:
            state["stopped"] = True
            reading = state["reading"]
        os.close(read_fd)  # a pump still writing gets EPIPE and stops
        os.close(stop_write_fd)  # a pump waiting for bytes wakes and stops
        # A read on an object that cannot be waited on may never return.
        if waitable is not None or not reading:
            thread.join()

    thread = threading.Thread(target=pump, name="toneprobe-file-pipe", daemon=True)
    thread.start()
    try:
        yield f"/dev/fd/{read_fd}"
    except BaseException as error:
        # What the object itself failed with explains the reader's error.
        stop()
        if failure:
            raise failure[0] from error
        raise
    stop()
    if failure:
        raise failure[0]
