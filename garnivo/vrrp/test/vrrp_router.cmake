# The router tests.
