// The unit that builds the precompiled headers; it holds nothing of its own.
