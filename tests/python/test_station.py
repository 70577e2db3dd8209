"""kova-station against kova-sims through the real kova-flash, into SQLite: serial numbers
reserved, used and given back; records checked against the nodes' flash; station files
refused before anything is flashed; Ctrl-C."""

from __future__ import annotations

import hashlib
import signal
import sqlite3
import time
from datetime import datetime
from pathlib import Path

import pytest

from kova.station.db import Database, DatabaseError
from kova.station.serial import parse_format
from station_checks import records_of, two_stations_one_database
from station_files import BASE, SERIAL_AT, image, sqlite_url, start_station, station, station_file


def test_two_stations_share_one_sqlite_file(start_sim, tmp_path: Path) -> None:
    two_stations_one_database(start_sim, tmp_path, sqlite_url(tmp_path / "line.db"))


@pytest.mark.parametrize("form,held", [
    ("u32le", (70000).to_bytes(4, "little")),
    ("u32be", (70000).to_bytes(4, "big")),
    ("ascii:8", b"00070000"),
])
def test_record_matches_the_node_flash(start_sim, tmp_path: Path, form: str, held: bytes) -> None:
    sim = start_sim("--node", "1")
    path = station_file(tmp_path, "st", [("left", sim.com)], first=70000, form=form)
    run = station("run", str(path), "--operator", "Ada", "--dut", "PCB-0042")
    assert run.returncode == 0, run.stdout + run.stderr
    sim.stop()
    flash = sim.dumped(1)
    data = (tmp_path / "app.bin").read_bytes()
    at = SERIAL_AT - BASE
    assert flash[:len(data)] == data[:at] + held + data[at + len(held):]
    [record] = records_of(str(tmp_path / "st.db"))
    expected = {
        "record": 1, "station": "st", "operator": "Ada", "dut": "PCB-0042", "port": sim.com, "node": 1,
        "image": {"path": str(tmp_path / "app.bin"), "size": len(data), "sha256": hashlib.sha256(data).hexdigest()},
        "serial": {"number": 70000, "address": f"0x{SERIAL_AT:08X}", "format": form},
        "result": "ok", "exit": 0, "phase": None, "slot": "left",
    }
    assert {k: record[k] for k in expected} == expected
    assert record["blocks"] >= 3 and record["retries"] == 0 and record["kova"]
    start, end = (datetime.fromisoformat(record[k].replace("Z", "+00:00")) for k in ("start", "end"))
    assert start <= end and start.utcoffset() is not None and start.utcoffset().total_seconds() == 0


def test_a_failed_board_gives_its_number_to_the_next(start_sim, tmp_path: Path) -> None:
    good = start_sim("--node", "1")
    path = station_file(tmp_path, "st", [("good", good.com), ("empty", "COM4999")], first=10)
    run = station("run", str(path), "--rounds", "3")
    assert run.returncode == 1, run.stdout + run.stderr
    db = Database(str(tmp_path / "st.db"))
    serials = db.serials("line")
    passed, failed = db.counts("")
    db.close()
    used = [n for n, s in serials if s == "used"]
    free = [n for n, s in serials if s == "free"]
    assert used == [10, 11, 12] and free == [13], serials
    assert (passed, failed) == (3, 3)
    records = records_of(str(tmp_path / "st.db"))
    bad = [r for r in records if r["slot"] == "empty"]
    assert [r["serial"]["number"] for r in bad] == [11, 12, 13]
    assert all(r["result"] == "failed" and r["phase"] == "open" and r["exit"] != 0 for r in bad)
    assert [r["serial"]["number"] for r in records if r["slot"] == "good"] == [10, 11, 12]
    good.stop()
    assert good.dumped(1)[SERIAL_AT - BASE:SERIAL_AT - BASE + 4] == (12).to_bytes(4, "little")


@pytest.mark.parametrize("on_bus,results,state", [
    (["1", "2"], ["ok", "ok"], "used"),
    (["1"], ["ok", "failed"], "free"),  # node 2 is missing: the board fails, its number goes back
])
def test_a_board_of_several_nodes(start_sim, tmp_path: Path, on_bus: list, results: list, state: str) -> None:
    sim = start_sim(*(a for n in on_bus for a in ("--node", n)))
    path = station_file(tmp_path, "st", [("a", sim.com)], first=21, nodes=[1, 2])
    run = station("run", str(path))
    assert run.returncode == (0 if state == "used" else 1), run.stdout + run.stderr
    records = records_of(str(tmp_path / "st.db"))
    seen = [(r["node"], r["result"], r["serial"]["number"]) for r in records]
    assert seen == [(1, results[0], 21), (2, results[1], 21)]
    db = Database(str(tmp_path / "st.db"))
    assert db.serials("line") == [(21, state)]
    db.close()
    sim.stop()
    for node in on_bus:
        assert sim.dumped(int(node))[SERIAL_AT - BASE:SERIAL_AT - BASE + 4] == (21).to_bytes(4, "little")


def test_a_number_kova_flash_refuses_goes_back(start_sim, tmp_path: Path) -> None:
    """Without over_data kova-flash refuses to put the number over the image's bytes, before
    anything is erased; the board fails, with a record, and its number is free again."""
    sim = start_sim("--node", "1")
    path = station_file(tmp_path, "st", [("a", sim.com)], first=3, over_data=False)
    run = station("run", str(path))
    assert run.returncode == 1, run.stdout + run.stderr
    db = Database(str(tmp_path / "st.db"))
    assert db.serials("line") == [(3, "free")]
    db.close()
    [record] = records_of(str(tmp_path / "st.db"))
    assert (record["result"], record["exit"], record["phase"]) == ("failed", 2, "image")
    assert "--serial-at" in record["message"] and record["serial"]["number"] == 3
    sim.stop()
    assert sim.logged() == [], "kova-flash sent something before refusing"


def test_ctrl_c_stops_the_boards_and_records_what_they_hold(start_sim, tmp_path: Path) -> None:
    slow = start_sim("--node", "1", "--erase-ms", "1500")
    path = station_file(tmp_path, "st", [("slow", slow.com)], first=5)
    run = start_station("run", str(path), "--rounds", "5")
    time.sleep(1.0)  # the first board is erasing
    run.send_signal(signal.SIGINT)
    out, err = run.communicate(timeout=30)
    assert run.returncode == 130, out + err
    db = Database(str(tmp_path / "st.db"))
    serials = db.serials("line")
    db.close()
    assert serials == [(5, "free")], "an interrupted board keeps no number"
    [record] = records_of(str(tmp_path / "st.db"))
    assert record["result"] == "interrupted" and record["phase"] in ("erasing", "erase", "write")
    assert record["exit"] == 130, record


def test_numbers_a_killed_station_held_are_given_back_when_it_starts(start_sim, tmp_path: Path) -> None:
    slow = start_sim("--node", "1", "--erase-ms", "3000")
    path = station_file(tmp_path, "st", [("slow", slow.com)], first=40)
    run = start_station("run", str(path))
    time.sleep(1.0)
    run.kill()  # no word to its board, no settling of its number
    run.communicate(timeout=30)
    db = Database(str(tmp_path / "st.db"))
    assert db.serials("line") == [(40, "reserved")]
    db.close()
    time.sleep(3)  # the orphaned kova-flash ends its erase and its run
    again = station("run", str(path))
    assert again.returncode == 0, again.stdout + again.stderr
    assert [r["serial"]["number"] for r in records_of(str(tmp_path / "st.db"))] == [40]


def test_a_second_run_of_the_same_station_is_refused(start_sim, tmp_path: Path) -> None:
    slow = start_sim("--node", "1", "--erase-ms", "2000")
    path = station_file(tmp_path, "st", [("a", slow.com)], first=60)
    first = start_station("run", str(path))
    time.sleep(1.0)
    second = station("run", str(path))
    assert second.returncode == 2 and "station st already runs" in second.stderr, second.stderr
    out, err = first.communicate(timeout=60)
    assert first.returncode == 0, out + err
    db = Database(str(tmp_path / "st.db"))
    assert db.serials("line") == [(60, "used")], "the second run took the first one's number"
    db.close()


@pytest.mark.parametrize("change,message", [
    ('station = "a b"', "station:"),
    ('nodes = []', "nodes:"),
    ('retries = -1', "retries:"),
    ('colour = "red"', "unknown key 'colour'"),
    ('image = "missing.bin"', "is not a file"),
    ('[[slots]]\nname = "b"\nport = "/dev/ttyUSB0"', "is not COMn, usb:SERIAL or path:NAME"),
    ('[[slots]]\nname = "a"\nport = "COM8"', "the name 'a' is given to more than one slot"),
    ('[serial]\nfirst = 1000\nformat = "u16"\naddress = 0', "serial.format"),
    ('[serial]\nfirst = 1000\nformat = "ascii:3"\naddress = 0', "more than 3 digits"),
    ('[serial]\nfirst = 1\nformat = "u32le"', "serial.address"),
    ('nodes = [1', "not a TOML file"),
])
def test_station_file_faults_are_named_before_anything_runs(tmp_path: Path, change: str, message: str) -> None:
    image(tmp_path)
    key = change.split(" ", 1)[0]
    lines = ['station = "st"', 'image = "app.bin"', 'address = 0x08000000', 'nodes = [1]',
             '[[slots]]', 'name = "a"', 'port = "COM7"']
    if key.startswith("[[") or key.startswith("[serial"):
        lines.append(change)
    else:
        lines = [line for line in lines if not line.startswith(key + " ")]
        lines.insert(0, change)
    path = tmp_path / "st.toml"
    path.write_text("\n".join(lines) + "\n")
    run = station("run", str(path))
    assert run.returncode == 2 and message in run.stderr, run.stderr
    assert not (tmp_path / "st.db").exists()


def test_export_csv_since(start_sim, tmp_path: Path) -> None:
    sim = start_sim("--node", "1")
    path = station_file(tmp_path, "st", [("a", sim.com)], first=1)
    assert station("run", str(path), "--rounds", "2").returncode == 0
    csv = station("export", str(path), "--since", "2000-01-01")
    lines = csv.stdout.splitlines()
    assert csv.returncode == 0 and len(lines) == 3 and lines[0].startswith("start,end,station,slot")
    assert [line.split(",")[8] for line in lines[1:]] == ["1", "2"]
    later = station("export", str(path), "--since", "2999-01-01T00:00:00Z", "--format", "jsonl")
    assert later.returncode == 0 and later.stdout == ""
    bad = station("export", str(path), "--since", "yesterday")
    assert bad.returncode == 2 and "--since" in bad.stderr


def test_a_newer_schema_is_refused(tmp_path: Path) -> None:
    path = tmp_path / "st.db"
    Database(str(path)).close()
    Database(str(path)).close()  # opening again changes nothing
    conn = sqlite3.connect(path)
    assert conn.execute("SELECT version FROM schema_version").fetchall() == [(1,)]
    conn.execute("INSERT INTO schema_version VALUES (2)")
    conn.commit()
    conn.close()
    with pytest.raises(DatabaseError, match="schema 2"):
        Database(str(path))


@pytest.mark.parametrize("form,number,data", [
    ("u32le", 0x01020304, b"\x04\x03\x02\x01"),
    ("u32be", 0x01020304, b"\x01\x02\x03\x04"),
    ("u32le", 0xFFFFFFFF, b"\xff\xff\xff\xff"),
    ("ascii:6", 42, b"000042"),
    ("ascii:2", 99, b"99"),
])
def test_serial_formats(form: str, number: int, data: bytes) -> None:
    f = parse_format(form)
    assert f.encode(number) == data and f.decode(data) == number and f.name == form


@pytest.mark.parametrize("form,number", [("u32le", 1 << 32), ("ascii:2", 100), ("u32be", -1)])
def test_serial_numbers_that_do_not_fit(form: str, number: int) -> None:
    with pytest.raises(ValueError):
        parse_format(form).encode(number)
