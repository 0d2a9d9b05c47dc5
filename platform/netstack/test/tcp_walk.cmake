# Accept and the listen queues, the connection walks, the statistics and their printers.
