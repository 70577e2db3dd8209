"""python3 -m kova.station: the kova-station command."""

import sys

from .cli import main

sys.exit(main())
