"""Times as records carry them: ISO-8601 in UTC, to the millisecond."""

from __future__ import annotations

from datetime import datetime, timezone


def iso_now() -> str:
    return datetime.now(timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")


def day_start() -> str:
    """The start of today (UTC), for the day's counts."""
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT00:00:00.000Z")
