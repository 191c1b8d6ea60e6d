"""Stand-ins for desktop services on the suites' private session bus.

--file-manager   owns org.freedesktop.FileManager1 and answers its three calls
--colour-scheme N  owns org.freedesktop.portal.Desktop with a Settings
                 interface whose org.freedesktop.appearance color-scheme is N

Prints one JSON line per call received, after a first {"ready": true} line once
every name is owned; ends on SIGTERM or when its standard input closes.
"""

import argparse
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""

PORTAL_XML = """
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""


def report(entry):
    print(json.dumps(entry), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file-manager", action="store_true")
    parser.add_argument("--colour-scheme", type=int)
    options = parser.parse_args()

    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    waiting = set()

    def on_file_manager_call(_conn, sender, _path, interface, method, params, invocation):
        uris, startup_id = params.unpack()
        report({"service": interface, "method": method, "uris": uris, "startupId": startup_id, "sender": sender})
        invocation.return_value(None)

    def on_portal_call(_conn, sender, _path, interface, method, params, invocation):
        namespace, key = params.unpack()
        report({"service": interface, "method": method, "namespace": namespace, "key": key, "sender": sender})
        if namespace != "org.freedesktop.appearance" or key != "color-scheme":
            invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound", "Requested setting not found")
            return
        value = GLib.Variant("u", options.colour_scheme)
        # Read wraps the value once more, as the portal's older method does.
        inner = value if method == "ReadOne" else GLib.Variant("v", value)
        invocation.return_value(GLib.Variant("(v)", (inner,)))

    def on_portal_property(*_args):
        return GLib.Variant("u", 2)

    def own(name, path, xml, on_call, on_property=None):
        info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]
        bus.register_object(path, info, on_call, on_property, None)
        waiting.add(name)

        def acquired(_conn, acquired_name):
            waiting.discard(acquired_name)
            if not waiting:
                report({"ready": True})

        def lost(_conn, lost_name):
            report({"error": f"could not own {lost_name}"})
            loop.quit()

        Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired, lost)

    if options.file_manager:
        own("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", FILE_MANAGER_XML, on_file_manager_call)
    if options.colour_scheme is not None:
        own("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", PORTAL_XML, on_portal_call,
            on_portal_property)
    if not waiting:
        report({"error": "no service asked for"})
        return 2

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, lambda *_: loop.quit() or False)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
