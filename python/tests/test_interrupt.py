"""Ctrl-C during a run or a sweep: the computation stops within moments and
KeyboardInterrupt arrives as itself, not as a rigsim.Error.  Each case runs
in a child interpreter, which is sent SIGINT while it computes."""

import os
import signal
import subprocess
import sys
import time

import pytest

import rigsim
from conftest import LUMPED

# The child prints "computing" just before the call, then how the call
# ended.  Each call would run for days.
CHILD = """
import sys, rigsim
library = sys.argv[1]
print("computing", flush=True)
try:
    {call}
    print("finished")
except rigsim.Error as error:
    print("rigsim.Error:", type(error).__name__, error)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""

# How soon after SIGINT the child must have answered; a run polled at its
# major steps stops in milliseconds, the rest is the child's exit.
PROMPT_SECONDS = 3.0


@pytest.mark.parametrize("call", [
    "rigsim.run(library, stop=2**64)",
    "rigsim.run(library, stop=1e12, input=lambda t: 0.0)",
    "rigsim.run(rigsim.load(library), stop=1e12, input=[[0, 0.0], [1, 0.0]])",
    # Opened and shut again: the shut valve rings for ever.
    "rigsim.sweep(library, '0:{rate},1:-{rate}', {'rate': (0.1, 0.4, 6)},"
    " stop=1e12, jobs=3)",
    # A model whose function block takes the lock at every evaluation.
    "m = rigsim.Model(); m.block('source', 'constant', value=0);"
    " m.function('half', lambda t, u: 0.5 * u); m.library('plant', library);"
    " m.connect('source', 'half'); m.connect('half', 'plant');"
    " m.record('p', 'plant.end_node_pressure'); m.run(stop=1e12)",
])
def test_ctrl_c_stops_the_call_and_raises_keyboard_interrupt(call):
    child = subprocess.Popen(
        [sys.executable, "-c", CHILD.format(call=call), LUMPED],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=dict(os.environ))
    try:
        assert child.stdout.readline() == "computing\n"
        time.sleep(0.5)  # well into the computation
        assert child.poll() is None
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        stdout, stderr = child.communicate(timeout=PROMPT_SECONDS)
        waited = time.monotonic() - sent
    finally:
        child.kill()
        child.wait()
    assert stdout == "KeyboardInterrupt\n", stderr
    assert waited < PROMPT_SECONDS


def test_a_keyboard_interrupt_raised_by_an_input_function_is_itself():
    def interrupted(t):
        if t > 0.1:
            raise KeyboardInterrupt
        return 0.25

    with pytest.raises(KeyboardInterrupt):
        rigsim.run(LUMPED, stop=1, input=interrupted)
