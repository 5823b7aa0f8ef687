-- A loose file in the working folder: it overrides the copy of the same path in the boot pack.
return "from a loose file, which overrides the boot pack"
