"""The station's dashboard: in a real headless chromium (chromium-driver through selenium)
against three kova-sims, and its guards as a careless or hostile client meets them."""

from __future__ import annotations

import importlib.util
import json
import os
import select
import shutil
import signal
import socket
import tempfile
import urllib.error
import time
import urllib.request
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Tuple

import pytest

from station_checks import records_of
from station_files import BASE, SERIAL_AT, start_station, station, station_file

if importlib.util.find_spec("aiohttp") is None:
    pytest.skip("dashboard tests skipped: python3-aiohttp is not installed; scripts/bootstrap installs it",
                allow_module_level=True)

SCREENSHOT = Path(os.environ.get("KOVA_ARTIFACTS", tempfile.gettempdir())) / "dashboard.png"


def _free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return int(s.getsockname()[1])


class Served:
    def __init__(self, path: Path, *args: str) -> None:
        self.port = _free_port()
        listen = ["--port", str(self.port)] if "--listen" not in args else []
        self.process = start_station("serve", str(path), *listen, *args)
        self.url = f"http://127.0.0.1:{self.port}/"
        assert self.process.stdout is not None
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        line = self.process.stdout.readline() if ready else ""
        if "dashboard on" not in line:
            self.stop()
            pytest.fail(f"no dashboard: {line}{self.process.stderr.read() if self.process.stderr else ''}")

    def stop(self) -> Tuple[int, str]:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        _, err = self.process.communicate(timeout=30)
        return self.process.returncode, err

    def ask(self, path: str, method: str = "GET", body: Optional[bytes] = None,
            headers: Optional[Dict[str, str]] = None) -> Tuple[int, str]:
        request = urllib.request.Request(self.url + path, data=body, method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()


@pytest.fixture
def three_slots(start_sim, tmp_path: Path) -> Iterator[Tuple[Path, List]]:
    sims = [start_sim("--node", "1") for _ in range(3)]
    yield station_file(tmp_path, "line-a", [(f"slot{i + 1}", s.com) for i, s in enumerate(sims)], first=500), sims


def _browser():  # type: ignore[no-untyped-def]
    if importlib.util.find_spec("selenium") is None or not shutil.which("chromedriver"):
        pytest.skip("browser test skipped: chromium, chromium-driver or python3-selenium is not installed; "
                    "scripts/bootstrap installs them")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1100,760"):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)


def test_start_in_the_browser_flashes_every_slot(three_slots) -> None:
    from selenium.common.exceptions import StaleElementReferenceException
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    path, sims = three_slots
    served = Served(path)
    browser = _browser()
    try:
        browser.get(served.url)
        # The page draws its tiles anew at every poll: a tile found just before may be gone.
        wait = WebDriverWait(browser, 60, ignored_exceptions=(StaleElementReferenceException,))
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, ".tile")) == 3)
        wait.until(lambda b: [t.get_attribute("data-state") for t in b.find_elements(By.CSS_SELECTOR, ".tile")]
                   == ["idle"] * 3)
        browser.find_element(By.ID, "dut").send_keys("PCB-7")
        browser.find_element(By.ID, "start").click()
        wait.until(lambda b: [t.get_attribute("data-state") for t in b.find_elements(By.CSS_SELECTOR, ".tile")]
                   == ["passed"] * 3)
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#records tr.ok")) == 3)
        rows = wait.until(lambda b: [r.text for r in b.find_elements(By.CSS_SELECTOR, "#records tr")])
        assert all("PCB-7" in r for r in rows) and sorted(r.split()[4] for r in rows) == ["500", "501", "502"]
        wait.until(lambda b: "3 passed, 0 failed, yield 100" in b.find_element(By.ID, "today").text)
        browser.save_screenshot(str(SCREENSHOT))
        wait.until(lambda b: b.find_element(By.ID, "start").is_enabled())  # the round is over
        browser.find_element(By.ID, "start").click()
        wait.until(lambda b: len(b.find_elements(By.CSS_SELECTOR, "#records tr.ok")) == 6)
        wait.until(lambda b: "6 passed" in b.find_element(By.ID, "today").text)
    finally:
        browser.quit()
        code, err = served.stop()
    assert code == 0, err
    assert SCREENSHOT.stat().st_size > 10000
    for sim in sims:
        sim.stop()
    held = [sim.dumped(1)[SERIAL_AT - BASE:SERIAL_AT - BASE + 4] for sim in sims]
    assert sorted(int.from_bytes(h, "little") for h in held) == [503, 504, 505]


def test_ctrl_c_with_a_page_open_and_a_round_running(start_sim, tmp_path: Path) -> None:
    slow = start_sim("--node", "1", "--erase-ms", "3000")
    path = station_file(tmp_path, "slow", [("a", slow.com)], first=9)
    served = Served(path)
    events = urllib.request.urlopen(served.url + "events", timeout=30)
    try:
        token = served.ask("")[1].split('const token = "', 1)[1].split('"', 1)[0]
        headers = {"X-Kova-Token": token, "Content-Type": "application/json"}
        assert served.ask("start", "POST", b"{}", headers)[0] == 200
        assert served.ask("start", "POST", b"{}", headers)[0] == 409  # one round at a time
        assert events.readline().startswith(b"data: ")
        time.sleep(1.0)  # the board is erasing
        begun = time.monotonic()
        code, err = served.stop()
        assert code == 0, err
        assert time.monotonic() - begun < 25, "shutdown waited for the open page"
    finally:
        events.close()
    [record] = records_of(str(tmp_path / "slow.db"))
    assert record["result"] == "interrupted" and record["serial"]["number"] == 9


def test_loopback_dashboard_guards(three_slots) -> None:
    path, _ = three_slots
    served = Served(path)
    try:
        status, page = served.ask("")
        token = page.split('const token = "', 1)[1].split('"', 1)[0]
        assert status == 200 and len(token) >= 16
        form = {"Content-Type": "application/json"}
        cases = [
            ("start", "POST", b'{"dut":"A"}', form, 403),  # no token: another site's form
            ("start", "POST", b'{"dut":"A"}', {**form, "X-Kova-Token": token + "x"}, 403),
            ("start", "POST", b'{"dut":"a b"}', {**form, "X-Kova-Token": token}, 400),
            ("start", "POST", b'{"dut":"' + b"x" * 65 + b'"}', {**form, "X-Kova-Token": token}, 400),
            ("start", "POST", b'not json', {**form, "X-Kova-Token": token}, 400),
            ("start", "POST", b'{"dut":"A"}', {**form, "X-Kova-Token": token, "Origin": "http://evil.test"}, 403),
            ("", "GET", None, {"Host": "evil.test"}, 421),  # DNS rebinding
            ("state", "GET", None, {"Host": f"rebound.test:{served.port}"}, 421),
            ("image.bin", "GET", None, {}, 404),
        ]
        for where, method, body, headers, expected in cases:
            assert served.ask(where, method, body, headers)[0] == expected, (where, body, headers)
        status, state = served.ask("state")
        assert status == 200 and not json.loads(state)["busy"] and json.loads(state)["records"] == []
    finally:
        code, err = served.stop()
    assert code == 0, err


def test_beyond_loopback_the_token_is_asked_for_and_never_given(three_slots) -> None:
    path, _ = three_slots
    for listen, token, why in [("127.0.0.1:1", None, "--token"), ("127.0.0.1:1", "short", "--token"),
                               ("nowhere", "t" * 20, "HOST:PORT"), (":8000", "t" * 20, "HOST:PORT")]:
        refused = station("serve", str(path), "--listen", listen, *(["--token", token] if token else []))
        assert refused.returncode == 2 and why in refused.stderr, (listen, refused.stderr)
    token = "t0ken-of-the-line-a-station"
    port = _free_port()
    served = Served(path, "--listen", f"127.0.0.1:{port}", "--token", token)
    served.port, served.url = port, f"http://127.0.0.1:{port}/"
    try:
        assert served.ask("")[0] == 403
        assert served.ask("state")[0] == 403
        status, page = served.ask(f"?token={token}")
        assert status == 200 and token not in page
        assert served.ask("start", "POST", b"{}", {"X-Kova-Token": "wrong"})[0] == 403
        assert served.ask("start", "POST", b"{}", {"X-Kova-Token": token, "Content-Type": "application/json"})[0] == 200
    finally:
        code, err = served.stop()
    assert code == 0, err
