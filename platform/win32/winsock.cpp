// (to be filled in)
