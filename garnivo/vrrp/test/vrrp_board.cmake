# The board tests.
