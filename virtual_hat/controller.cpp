// Placeholder; the model lands here.
