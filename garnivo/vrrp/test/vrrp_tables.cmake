# The tables tests.
