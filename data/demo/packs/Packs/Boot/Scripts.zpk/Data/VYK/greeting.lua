-- The boot pack's copy; the loose file of the same path is read instead.
return "from the boot pack"
