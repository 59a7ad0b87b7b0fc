"""The harness's own guard: a GLib critical on the application's standard error fails the test it happens in."""
import os
import re
import subprocess
import sys

from harness import TestFailure, wait_until

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness.py")


def provoked_critical(harness):
    """Not collected as a test of its own: test_a_critical_fails_the_run runs it in a nested harness. It passes
    on its own terms (window shown, closed, status 0), so only the standard-error check can fail it."""
    app = harness.launch(TARNWELL_E2E_PROVOKE_CRITICAL="1")
    window = app.window()
    wait_until(lambda: "provoked on purpose" in app.stderr(), 30, "the provoked critical")
    app.close_window(window)
    if app.wait_exit() != 0:
        raise TestFailure("status %s" % app.status)


def test_a_critical_fails_the_run(harness):
    done = subprocess.run([sys.executable, HARNESS, "--app", harness.app_path, "--script", os.path.abspath(__file__),
                           "--test", "provoked_critical"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=150)
    output = done.stdout.decode(errors="replace")
    if done.returncode != 1 or not re.search(r"^provoked_critical( \(.*\))?: FAILED$", output, re.M):
        raise TestFailure("the nested run did not fail (status %d):\n%s" % (done.returncode, output))
    if "warnings or criticals on standard error" not in output or "CRITICAL" not in output:
        raise TestFailure("the nested run failed for another reason:\n%s" % output)
