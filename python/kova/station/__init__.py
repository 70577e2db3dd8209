"""kova-station: a production-line station on top of kova-flash. It flashes a board on each
of its slots at once (one kova-flash child per slot), gives each board a serial number
from its database, and keeps a record of every board and node there."""
