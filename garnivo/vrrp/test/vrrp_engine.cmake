# The engine tests.
