"""The station's dashboard: one page, its live state by server-sent events, and one action
(Start a round, with an optional scanned board id). The page chooses nothing else: the
station file fixes the image, the ports and the command line.

Every action carries the page's token. On loopback the page is given it (another site's
page cannot read ours, and requests naming another host are refused, against DNS
rebinding); beyond loopback the token is the one given with --token, never handed out."""

from __future__ import annotations

import asyncio
import hmac
import json
import re
import secrets
from importlib import resources
from typing import Any, Dict, Optional, Set, Tuple

from aiohttp import web

from .board_view import Tile, tiles
from .clock import day_start
from .runner import Runner

_DUT = re.compile(r"^[\x21-\x7e]{0,64}$")
_LOOPBACK = {"127.0.0.1", "localhost", "[::1]"}


class Dashboard:
    def __init__(self, runner: Runner, token: str, loopback: bool) -> None:
        self.runner = runner
        self.token = token
        self.loopback = loopback
        self.tiles: Dict[str, Tile] = tiles(runner.flasher.station.slots)
        self._changed: Set[asyncio.Event] = set()
        self._round: Optional["asyncio.Task[bool]"] = None
        self._closing = False
        self._version = 0  # grows with every line a board reports
        self._cached: Tuple[int, str] = (-1, "")
        runner.listeners.append(self._take)

    def _take(self, slot: str, line: Dict[str, Any]) -> None:
        self.tiles[slot].take(line)
        self._notify()

    def _notify(self) -> None:
        self._version += 1
        for event in self._changed:
            event.set()

    def snapshot(self) -> Dict[str, Any]:
        db, st = self.runner.db, self.runner.flasher.station
        passed, failed = db.counts(day_start(), st.name)
        return {
            "station": st.name, "busy": self.runner.busy or self._running(),
            "tiles": [t.view() for t in self.tiles.values()],
            "today": {"passed": passed, "failed": failed,
                      "yield": round(100.0 * passed / (passed + failed), 1) if passed + failed else None},
            "records": db.records(day_start(), st.name, limit=10)[::-1],
        }

    def _shared_snapshot(self) -> str:
        """The snapshot as JSON, made once for all the open pages while nothing changes."""
        if self._cached[0] != self._version:
            self._cached = (self._version, json.dumps(self.snapshot()))
        return self._cached[1]

    def _running(self) -> bool:
        return self._round is not None and not self._round.done()

    async def page(self, request: web.Request) -> web.Response:
        html = resources.files(__package__).joinpath("page.html").read_text(encoding="utf-8")
        given = self.token if self.loopback else ""
        html = html.replace("{{token}}", given).replace("{{station}}", self.runner.flasher.station.name)
        return web.Response(text=html, content_type="text/html", headers=_NO_STORE)

    async def state(self, request: web.Request) -> web.Response:
        return web.json_response(self.snapshot(), headers=_NO_STORE)

    async def events(self, request: web.Request) -> web.StreamResponse:
        response = web.StreamResponse(headers={"Content-Type": "text/event-stream", **_NO_STORE})
        await response.prepare(request)
        changed = asyncio.Event()
        self._changed.add(changed)
        try:
            while not self._closing:
                await response.write(f"data: {self._shared_snapshot()}\n\n".encode())
                try:
                    await asyncio.wait_for(changed.wait(), 15)
                except asyncio.TimeoutError:
                    pass
                changed.clear()
                await asyncio.sleep(0.1)  # at most ten updates a second, however fast the boards
        except (ConnectionResetError, asyncio.CancelledError):
            pass
        finally:
            self._changed.discard(changed)
        return response

    async def start(self, request: web.Request) -> web.Response:
        if request.headers.get("X-Kova-Token", "") == "" or not hmac.compare_digest(
                request.headers.get("X-Kova-Token", ""), self.token):
            return web.json_response({"error": "the action lacks the page's token"}, status=403)
        try:
            body = await request.json()
        except ValueError:
            body = None
        dut = body.get("dut", "") if isinstance(body, dict) else None
        if not isinstance(dut, str) or not _DUT.match(dut):
            return web.json_response({"error": "the board id: up to 64 printable characters, no spaces"}, status=400)
        if self.runner.stopping:
            return web.json_response({"error": "the station is stopping"}, status=409)
        if self.runner.busy or self._running():
            return web.json_response({"error": "a round is running"}, status=409)
        self._round = asyncio.ensure_future(self.runner.rounds(1, dut or None))
        # The pages learn that the round is over, and Start is theirs again.
        self._round.add_done_callback(lambda _: self._notify())
        return web.json_response({"started": True})

    async def stop(self, app: web.Application) -> None:
        self._closing = True  # the open pages' event streams end, so that shutdown need not wait
        for event in self._changed:
            event.set()
        self.runner.interrupt()
        if self._round is not None:
            await asyncio.gather(self._round, return_exceptions=True)


_NO_STORE = {"Cache-Control": "no-store"}


def _guard(dashboard: Dashboard) -> Any:
    @web.middleware
    async def guard(request: web.Request, handler: Any) -> web.StreamResponse:
        host = request.host.rsplit(":", 1)[0] if not request.host.endswith("]") else request.host
        if dashboard.loopback and host not in _LOOPBACK:
            return web.Response(status=421, text="this dashboard answers on loopback only")
        origin = request.headers.get("Origin")
        if request.method != "GET" and origin is not None and origin.split("//", 1)[-1] != request.host:
            return web.Response(status=403, text="an action from another site's page")
        if not dashboard.loopback and not hmac.compare_digest(_token_of(request), dashboard.token):
            return web.Response(status=403, text="add ?token=... to the address")
        response: web.StreamResponse = await handler(request)
        return response
    return guard


def _token_of(request: web.Request) -> str:
    return request.headers.get("X-Kova-Token") or request.query.get("token") or ""


def application(runner: Runner, token: str, loopback: bool) -> web.Application:
    dashboard = Dashboard(runner, token, loopback)
    app = web.Application(middlewares=[_guard(dashboard)])
    app.add_routes([web.get("/", dashboard.page), web.get("/state", dashboard.state),
                    web.get("/events", dashboard.events), web.post("/start", dashboard.start)])
    app.on_shutdown.append(dashboard.stop)
    return app


def serve(runner: Runner, listen: Optional[str], port: int, token: Optional[str]) -> None:
    if listen is None:
        host, loopback = "127.0.0.1", True
    else:
        host, _, number = listen.rpartition(":")
        if not host or not number.isdigit():
            raise ValueError(f"--listen: {listen!r} is not HOST:PORT")
        port, loopback = int(number), False
        host = host.strip("[]")
        if not token or len(token) < 16:
            raise ValueError("--listen needs --token of 16 characters or more, which the page's actions carry")
    web.run_app(application(runner, token or secrets.token_urlsafe(24), loopback), host=host, port=port,
                print=lambda text: print(f"kova-station: dashboard on http://{host}:{port}/", flush=True))
