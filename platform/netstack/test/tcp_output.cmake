# What TCP output and its timers send, on one stack.
