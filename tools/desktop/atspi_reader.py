#!/usr/bin/python3
"""What a screen reader sees of velto: a client of the accessibility bus
(AT-SPI through libatspi), run as its own process by accessibility.py so
that each desktop's bus is its own (libatspi connects once per process).

It listens for the events a reader acts on from the start and answers one
JSON request per line on stdin with one JSON line on stdout:
  {"cmd": "tree"}                          the page's document as a reader sees it (null: none yet)
  {"cmd": "events"}                        the events since the last request (type, details, the
                                           source's path and role, an added child's), then forgets them
  {"cmd": "act", "role": R, "name": N}     does the first action (a button's press) of that object
  {"cmd": "focus", "role": R, "name": N}   gives that object the focus
"""

import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = ['object:state-changed', 'object:property-change:accessible-name', 'object:text-changed',
          'object:children-changed', 'object:announcement']
# The attributes a reader uses of a web object: heading level and live regions.
ATTRIBUTES = ('level', 'live', 'atomic', 'relevant', 'container-live', 'container-atomic')
# Every wait on the app is bounded (milliseconds).
Atspi.set_timeout(5000, 15000)

events = []


def safe(call, default=None):
    try:
        return call()
    except GLib.Error:
        return default


def text(obj, known=None):
    """The object's text as a reader reads it out: an embedded object (a
    button in a line, say) by its own text or else its name; white space
    collapsed. `known` holds the texts already read in this walk, by path."""
    known = {} if known is None else known
    if obj.path in known:
        return known[obj.path]
    interfaces = safe(obj.get_interfaces, []) or []
    own = safe(lambda: Atspi.Text.get_text(obj, 0, -1), None) if 'Text' in interfaces else None
    if own is None:
        kids = (safe(lambda i=i: obj.get_child_at_index(i)) for i in range(safe(obj.get_child_count, 0)))
        parts = [text(k, known) for k in kids if k]
    else:
        pieces = own.split('\ufffc')
        parts, offset = [pieces[0]], len(pieces[0])
        for piece in pieces[1:]:
            link = safe(lambda o=offset: Atspi.Hypertext.get_link(obj, Atspi.Hypertext.get_link_index(obj, o)))
            embedded = link and safe(lambda: Atspi.Hyperlink.get_object(link, 0))
            parts += [embedded and (text(embedded, known) or safe(embedded.get_name, '')) or '', piece]
            offset += 1 + len(piece)
    known[obj.path] = ' '.join(' '.join(parts).split())
    return known[obj.path]


def describe(obj, known=None):
    attributes = safe(obj.get_attributes, {}) or {}
    return {
        'path': obj.path,  # the object's own: names and texts change, and are read late
        'role': safe(obj.get_role_name, ''),
        'name': safe(obj.get_name, ''),
        'text': text(obj, known),
        'states': sorted(Atspi.StateType(s).value_nick for s in safe(lambda: obj.get_state_set().get_states(), [])),
        'attributes': {k: v for k, v in attributes.items() if k in ATTRIBUTES},
    }


def on_event(event):
    # Only what the event itself says and what never changes of its source:
    # by the time it is read here the page may have moved on.
    source = event.source
    entry = {'type': event.type, 'detail1': event.detail1, 'detail2': event.detail2,
             'path': source.path, 'role': safe(source.get_role_name, '')}
    if isinstance(event.any_data, Atspi.Accessible):
        entry['child'] = {'path': event.any_data.path, 'role': safe(event.any_data.get_role_name, '')}
    events.append(entry)


def document():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        # GTK names the application by its program name: velto's desktop id.
        if app is None or safe(app.get_name) != 'com.norvo.velto':
            continue
        found = find(app, lambda o: safe(o.get_role_name) == 'document web')
        if found:
            return found
    return None


def find(obj, wanted):
    if wanted(obj):
        return obj
    for i in range(safe(obj.get_child_count, 0)):
        child = safe(lambda: obj.get_child_at_index(i))
        found = child and find(child, wanted)
        if found:
            return found
    return None


def tree(obj, known=None):
    known = {} if known is None else known
    node = describe(obj, known)
    node['children'] = [tree(c, known) for c in (safe(lambda i=i: obj.get_child_at_index(i))
                                          for i in range(safe(obj.get_child_count, 0))) if c]
    return node


def answer(request):
    doc = document()
    if request['cmd'] == 'events':
        sent = list(events)
        events.clear()
        return {'events': sent}
    if request['cmd'] == 'tree' and doc is None:
        return {'tree': None}  # not there yet
    if doc is None:
        return {'error': 'no document of velto on the accessibility bus'}
    doc.clear_cache()  # what the page changed since: children and names read afresh
    if request['cmd'] == 'tree':
        return {'tree': tree(doc)}
    if request['cmd'] in ('act', 'focus'):
        target = find(doc, lambda o: safe(o.get_role_name) == request['role'] and safe(o.get_name) == request['name'])
        if target is None:
            return {'error': f"no {request['role']} named {request['name']!r}"}
        if request['cmd'] == 'focus':
            return {'done': Atspi.Component.grab_focus(target)}
        name = Atspi.Action.get_action_name(target, 0)  # before: the press may take the object away
        return {'done': Atspi.Action.do_action(target, 0), 'action': name}
    return {'error': f'unknown request {request!r}'}


def on_input(channel, condition):
    if condition & GLib.IO_IN:
        line = channel.readline()
        if line:
            try:
                reply = answer(json.loads(line))
            except GLib.Error as e:
                reply = {'error': e.message}
            sys.stdout.write(json.dumps(reply) + '\n')
            sys.stdout.flush()
            return True
    loop.quit()  # end of input: the test is done with us
    return False


listener = Atspi.EventListener.new(on_event)
for kind in EVENTS:
    listener.register(kind)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IO_IN | GLib.IO_HUP, on_input)
print(json.dumps({'ready': True}), flush=True)
loop.run()
