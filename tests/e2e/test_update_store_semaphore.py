#!/usr/bin/python3
"""The update-state store's semaphore left taken by an earlier run: start-up frees it after the
timed wait and goes on; the count is 1 afterwards."""
import ctypes
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/e2e"))
import gwtest  # noqa: E402
from gwtest import GatewayTest  # noqa: E402

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.sem_open.restype = ctypes.c_void_p
libc.sem_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
libc.sem_getvalue.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
libc.sem_close.argtypes = [ctypes.c_void_p]
SEM_FAILED = ctypes.c_void_p(0).value


def semaphore_count(name=b"/upgradedbsem"):
    sem = libc.sem_open(name, 0, 0, 0)
    if sem in (None, SEM_FAILED):
        return None
    value = ctypes.c_int(-1)
    libc.sem_getvalue(sem, ctypes.byref(value))
    libc.sem_close(sem)
    return value.value


class SemaphoreTest(GatewayTest):
    def test_a_semaphore_left_at_0_is_freed_and_start_up_goes_on(self):
        sem = libc.sem_open(b"/upgradedbsem", os.O_CREAT | os.O_EXCL, 0o600, 0)
        self.assertNotIn(sem, (None, SEM_FAILED), "cannot create the semaphore")
        libc.sem_close(sem)
        self.assertEqual(semaphore_count(), 0)
        self.start_listener()
        sim = self.start_sim()
        self.write_fixtures()
        cb = self.start_canbridge(divisor=10)      # the 10-s wait takes 1 s
        cb.wait_log(r"using existing semaphore$", 10)
        cb.wait_log(r" unable to get the lock$", 20)
        cb.wait_log(r"Unlock Sucess$", 5)
        cb.wait_log(r"CAN bitrate : 500000$", 10)
        self.wait_frame(sim, "18A#01", 20)         # the menu request: start-up went on
        self.wait_until(lambda: semaphore_count() == 1, 10, "the semaphore count to be 1")


if __name__ == "__main__":
    gwtest.main()
