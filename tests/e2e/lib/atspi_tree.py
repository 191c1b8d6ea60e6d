#!/usr/bin/python3
# The accessible tree of one running application, read through AT-SPI, as JSON:
# each node's role, name, description and the states a person hears.
import json
import sys

import pyatspi

STATES = {
    pyatspi.STATE_FOCUSED: "focused",
    pyatspi.STATE_SELECTED: "selected",
    pyatspi.STATE_CHECKED: "checked",
    pyatspi.STATE_FOCUSABLE: "focusable",
    pyatspi.STATE_SENSITIVE: "sensitive",
}


def node(accessible, depth=0):
    if accessible is None or depth > 60:
        return None
    try:
        states = accessible.getState()
        entry = {
            "role": accessible.getRoleName(),
            "name": accessible.name,
            "description": accessible.description,
            "states": [word for state, word in STATES.items() if states.contains(state)],
        }
        children = [node(child, depth + 1) for child in accessible]
    except Exception as error:  # an object gone while it is read
        return {"role": "gone", "name": str(error), "description": "", "states": [], "children": []}
    entry["children"] = [child for child in children if child is not None]
    return entry


wanted = sys.argv[1]
desktop = pyatspi.Registry.getDesktop(0)
for app in desktop:
    if app is not None and app.name == wanted:
        json.dump(node(app), sys.stdout)
        break
else:
    sys.exit(f"no application named {wanted} on the accessibility bus")
