# The project's version, set in CMake's project(); configuring checks this line.
__version__ = "0.1.0"
