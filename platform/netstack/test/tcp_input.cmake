# Segments crafted byte by byte into one stack: the state machine's answers.
