#!/usr/bin/env python3
# The package tools a skill's dependency install runs (brew, npm, go, uv), all in one: each
# stand-in of this folder runs this file with its own name first.
#
# Environment:
#   FAKE_INSTALLER_LOG     file that gets one JSON line per call: program, argv, the PATH and
#                          proxy variables it was given (null when unset) and what its standard
#                          input is (the target of /proc/self/fd/0)
#   FAKE_INSTALLER_STDOUT  text written to standard output
#   FAKE_INSTALLER_STDERR  text written to standard error
#   FAKE_INSTALLER_SLEEP   seconds to wait after writing, before the outcome
#   FAKE_INSTALLER_SIGNAL  a signal number the process ends itself with
#   FAKE_INSTALLER_EXIT    exit code (default 0)
import json
import os
import signal
import sys
import time

program, argv = sys.argv[1], sys.argv[2:]
env = os.environ
log = env.get("FAKE_INSTALLER_LOG")
if log:
    try:
        stdin = os.readlink("/proc/self/fd/0")
    except OSError as e:
        stdin = str(e)
    record = {"program": program, "argv": argv, "stdin": stdin}
    for name in ("PATH", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy"):
        record[name] = env.get(name)
    with open(log, "a", encoding="utf-8") as f:
        f.write(json.dumps(record, ensure_ascii=False) + "\n")

sys.stdout.write(env.get("FAKE_INSTALLER_STDOUT", ""))
sys.stderr.write(env.get("FAKE_INSTALLER_STDERR", ""))
sys.stdout.flush()
sys.stderr.flush()
if env.get("FAKE_INSTALLER_SLEEP"):
    time.sleep(float(env["FAKE_INSTALLER_SLEEP"]))
if env.get("FAKE_INSTALLER_SIGNAL"):
    os.kill(os.getpid(), int(env["FAKE_INSTALLER_SIGNAL"]))
sys.exit(int(env.get("FAKE_INSTALLER_EXIT", "0")))
