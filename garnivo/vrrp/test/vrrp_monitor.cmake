# The monitor tests.
