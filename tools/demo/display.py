"""Bed fixture of the demonstration: the caller's X display for the client.

    --fixture /path/to/display.py:DISPLAY,COOKIE_FILE

The display's cookie is copied into the demonstration user's folder (removed with it at
teardown); the driver gets DISPLAY, XAUTHORITY and QT_QPA_PLATFORM=xcb, and the names it
prints for a look at the tunnel from another terminal.
"""
import os
import shutil


def setup(bed, arg):
    display, _, cookie = (arg or "").partition(",")
    target = os.path.join(bed.user_dir, "Xauthority")
    if cookie and os.path.getsize(cookie) > 0:
        shutil.copyfile(cookie, target)
        os.chown(target, bed.uid, bed.gid)
        os.chmod(target, 0o600)
        bed.driver_env["XAUTHORITY"] = target
    bed.driver_env["DISPLAY"] = display
    bed.driver_env["QT_QPA_PLATFORM"] = "xcb"
