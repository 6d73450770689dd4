#!/usr/bin/env python3
"""A short tour of a running headless launcher over its bridge socket: sign in, refresh the
library, install a demo title, start it, see it link to the launcher (and, with --service, its
presence reach the development service), stop it, read the friends and whisper to one of them.

  scripts/tour.py --bridge PATH [--title ID] [--service URL] [--update download|install]
                  [--update-only] [--check-against FOLDER --install-root DIR]

With --check-against, every step must reach its end (the library of three, the install equal byte
for byte to FOLDER, the game started, linked and stopped, the whisper answered) or the tour fails
with exit status 1; this is the end-to-end test of the development service and the launcher.
With --update, the tour ends by checking for a launcher update and downloading it (install: also
installing it, which ends the launcher); --update-only skips everything else."""

import argparse
import json
import os
import socket
import sys
import time
import urllib.request

STEP_LIMIT = 120  # seconds; only a broken launcher or service takes this long


class TourFailed(Exception):
    pass


class BridgeClosed(TourFailed):
    pass


class Bridge:
    def __init__(self, path):
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise TourFailed(f"no launcher answers on {path}")
                time.sleep(0.1)
        self.buffer = b""
        self.events = []
        self.next_id = 1
        self.linked = None  # the linked count of the last "game" event that carried one

    def _read(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TourFailed("the launcher stopped answering")
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not data:
                raise BridgeClosed("the launcher closed its bridge")
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        message = json.loads(line)
        if message.get("event") == "game" and isinstance(message["payload"].get("linked"), int):
            self.linked = message["payload"]["linked"]
        return message

    def send(self, cmd, args=None):
        ident = self.next_id
        self.next_id += 1
        message = {"id": ident, "cmd": cmd, "args": args or {}}
        self.sock.sendall(json.dumps(message).encode() + b"\n")
        return ident

    def call(self, cmd, args=None):
        ident = self.send(cmd, args)
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            message = self._read(deadline)
            if "event" in message:
                self.events.append(message)
            elif message.get("id") == ident:
                if "err" in message:
                    raise TourFailed(f"{cmd}: {message['err']}")
                return message.get("ok")

    def wait_event(self, name, until, on_each=None):
        """The payload of the first event `name` for which until(payload) holds."""
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            while self.events:
                message = self.events.pop(0)
                if message["event"] != name:
                    continue
                if on_each:
                    on_each(message["payload"])
                if until(message["payload"]):
                    return message["payload"]
            message = self._read(deadline)
            if "event" in message:
                self.events.append(message)


def step(text):
    print(f"tour: {text}", flush=True)


def progress_bar(payload):
    total = payload.get("total_bytes") or 0
    done = payload.get("done_bytes") or 0
    if total <= 0:
        return
    share = min(done / total, 1.0)
    filled = int(share * 30)
    bar = "#" * filled + "-" * (30 - filled)
    line = f"  [{bar}] {share * 100:5.1f}%  {done / 1048576:.1f}/{total / 1048576:.1f} MiB  {payload.get('phase', '')}"
    if sys.stdout.isatty():
        print("\r" + line, end="", flush=True)
    elif filled in (0, 30) or filled % 10 == 0:
        print(line, flush=True)


def view_of(library, title):
    for view in library:
        if view["id"] == title:
            return view
    return None


def read_tree(folder):
    files = {}
    for root, dirs, names in os.walk(folder):
        dirs[:] = [d for d in dirs if not (root == folder and d == ".vexo")]
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def sign_in(bridge):
    snapshot = bridge.call("snapshot")
    while snapshot["account"]["status"] == "restoring":
        time.sleep(0.1)
        snapshot = bridge.call("snapshot")
    account = snapshot["account"]
    if account["status"] != "signed_in":
        step("signing in with the QR code flow")
        bridge.call("login_qr")

        def show(payload):
            pending = payload.get("pending")
            if pending and pending.get("user_code"):
                step(f"  code {pending['user_code']}, or open {pending['verification_uri_complete']}")
            if payload.get("error"):
                raise TourFailed(f"sign-in failed: {payload['error']}")

        account = bridge.wait_event("account", lambda p: p["status"] == "signed_in", show)
    player = account["player"]
    step(f"signed in as {player['gamename']}#{player['gametag']}")


def refresh(bridge, check):
    step("refreshing the library")
    bridge.call("refresh_library")
    deadline = time.monotonic() + STEP_LIMIT
    library = bridge.call("snapshot")["titles"]
    while not library and time.monotonic() < deadline:
        time.sleep(0.2)
        library = bridge.call("snapshot")["titles"]
    for view in library:
        step(f"  {view['id']:<10} {view.get('name', ''):<12} {view['status']}")
    if check and len(library) != 3:
        raise TourFailed(f"the library lists {len(library)} titles, not 3")
    return library


def install(bridge, title, check_against, install_root):
    step(f"installing {title}")
    bridge.call("install_title", {"id": title})
    seen_working = []

    def done(library):
        view = view_of(library, title)
        if view and view["status"] == "working":
            seen_working.append(True)
        if view and view["status"] == "broken":
            raise TourFailed(f"the install of {title} failed: {view.get('error')}")
        return bool(seen_working) and view is not None and view["status"] == "ready"

    while True:
        deadline = time.monotonic() + STEP_LIMIT
        message = bridge._read(deadline) if not bridge.events else bridge.events.pop(0)
        if "event" not in message:
            continue
        if message["event"] == "progress" and message["payload"].get("title") == title:
            progress_bar(message["payload"])
        elif message["event"] == "library" and done(message["payload"]):
            break
    if sys.stdout.isatty():
        print()
    step(f"{title} is installed")
    if check_against:
        expected = read_tree(check_against)
        got = read_tree(os.path.join(install_root, title))
        if expected != got:
            raise TourFailed(f"the installed files differ from {check_against}: "
                             f"{sorted(set(expected) ^ set(got)) or 'same names, other bytes'}")
        step(f"  {len(got)} files, byte for byte as released")


def wait_for(check, failure):
    """Polls check() until it gives something true, which it returns; failure() says what was
    seen instead when the step takes too long."""
    deadline = time.monotonic() + STEP_LIMIT
    while True:
        found = check()
        if found:
            return found
        if time.monotonic() > deadline:
            raise TourFailed(failure())
        time.sleep(0.2)


def game_linked(bridge):
    counted = []

    def linked():
        counted.append(bridge.call("snapshot")["launcher"]["linked"])
        return counted[-1] == 1 or bridge.linked == 1

    wait_for(linked, lambda: f"the game did not link: the snapshot counts {counted[-1]} linked, "
                             f"the last \"game\" event with a count said {bridge.linked}")
    step("  linked to the launcher")


def presence_reached(service, title):
    def presence():
        with urllib.request.urlopen(f"{service}/dev/presence", timeout=STEP_LIMIT) as reply:
            seen = json.load(reply)["presence"]
        if seen and seen.get("title") == title and seen.get("activity", {}).get("state"):
            return seen
        return None

    seen = wait_for(presence, lambda: f"the game's presence in {title} never reached the service")
    activity = seen["activity"]
    step(f"  the service sees the player in {title}: {activity['state']}, {activity.get('location', '')}")


def play(bridge, title, service):
    step(f"starting {title}")
    bridge.call("play", {"id": title})
    game = bridge.wait_event("game", lambda p: p.get("title") == title and p.get("running"))
    step(f"  running as process {game.get('pid')}")
    game_linked(bridge)
    if service:
        presence_reached(service, title)
    step(f"stopping {title}")
    bridge.call("stop_game", {"id": title})
    bridge.wait_event("game", lambda p: p.get("title") == title and not p.get("running"))
    step(f"  {title} has stopped")


def friends(bridge, check):
    step("reading the friends")
    state = bridge.call("friends")
    if not state.get("connected"):
        state = bridge.wait_event("friends", lambda p: p.get("connected"))
    for friend in state["friends"]:
        where = f" in {friend['title']}" if friend.get("title") else ""
        step(f"  {friend['gamename']}#{friend['gametag']}: {'online' if friend['online'] else 'offline'}{where}")
    for request in state.get("incoming", []):
        step(f"  request from {request['person']['gamename']}#{request['person']['gametag']}")
    lyra = next((f for f in state["friends"] if f["gamename"] == "Lyra"), None)
    if lyra is None:
        if check:
            raise TourFailed("the scripted friend Lyra is not among the friends")
        return
    step("whispering to Lyra")
    bridge.call("send_message", {"id": lyra["id"], "body": "Hello from the tour"})
    answer = bridge.wait_event("chat", lambda m: m.get("from_id") == lyra["id"])
    step(f"  Lyra: {answer['body']}")


def update(bridge, mode):
    step("checking for a launcher update")
    info = bridge.call("check_for_update")
    if info is None:
        raise TourFailed("the update feed offers nothing newer")
    step(f"  {info['version']} is offered (this is {info['current_version']}): {info.get('notes')}")
    bridge.call("download_update")
    bridge.wait_event("update", lambda p: p.get("phase") == "ready")
    step("  downloaded, its signature checked")
    if mode != "install":
        return
    step("installing it; the launcher ends")
    ident = bridge.send("install_update")
    deadline = time.monotonic() + STEP_LIMIT
    while True:
        try:
            message = bridge._read(deadline)
        except BridgeClosed:
            break
        if message.get("id") == ident and "err" in message:
            raise TourFailed(f"install_update: {message['err']}")
    step("  the launcher has ended")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bridge", required=True)
    parser.add_argument("--title", default="tidebound")
    parser.add_argument("--service")
    parser.add_argument("--update", choices=["download", "install"])
    parser.add_argument("--update-only", action="store_true")
    parser.add_argument("--check-against")
    parser.add_argument("--install-root")
    args = parser.parse_args()
    check = args.check_against is not None
    try:
        bridge = Bridge(args.bridge)
        if not args.update_only:
            tour(bridge, args, check)
        if args.update:
            update(bridge, args.update)
        step("done")
    except TourFailed as failure:
        print(f"tour: FAILED: {failure}", file=sys.stderr, flush=True)
        return 1
    return 0


def tour(bridge, args, check):
    sign_in(bridge)
    library = refresh(bridge, check)
    if view_of(library, args.title) is None:
        raise TourFailed(f"no title {args.title} in the library")
    if view_of(library, args.title)["status"] == "ready" and not check:
        step(f"{args.title} is installed already")
    else:
        install(bridge, args.title, args.check_against, args.install_root)
    play(bridge, args.title, args.service)
    friends(bridge, check)


if __name__ == "__main__":
    sys.exit(main())
