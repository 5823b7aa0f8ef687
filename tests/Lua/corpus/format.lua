-- string.format conversions, flags, widths and %q.
print(string.format("%5.1f|%d|%x|%5s", 3, -2, 255, "ab"))
print(string.format("%d", "10"))
print(string.format("%x %X %o", 255, 255, 8))
print(string.format("%+d % d %05d %-5d|", 7, 7, 7, 7))
print(string.format("%#x %#o", 255, 8))
print(string.format("%.2f %g %e %E %G", 7, 7, 1000, 5, 123456789))
print(string.format("%10.3f|%-10.2f|", -3, 42))
print(string.format("%c%c%c", 76, 117, 97))
print(string.format("%s|%-4s|%.2s|%6s", "x", "y", "abc", "right"))
print(string.format("%s %s", 12, "s"))
print(string.format("100%% %s", "sure"))
print(string.format("%5s", string.rep("x", 120)) == string.rep("x", 120))
print(string.format("%.5s", string.rep("y", 120)))
print(#string.format("%99d", 1), #string.format("%.99f", 1))
print(string.format("%q", 'a "quoted" \\ back\nslash\rret'))
print(string.format("%q", "zero\0byte"))
print(string.format("[%3d][%-3d][%03d]", 5, 5, 5))
print(string.format("%i", 123), string.format("%u", 123))
for _, f in ipairs({"%y", "%123d", "%------d", "%d"}) do
  print(f, pcall(string.format, f, 1))
end
print(pcall(string.format, "%d", "x"))
print(string.format("%-----d|", 1))
print(string.format("%s", true and "yes" or "no"))
-- Integer directives with a width and the '-' or '0' flag, over signs and lengths.
for _, f in ipairs({"%5d", "%-5d", "%05d", "%1d", "%0d", "%00d", "%-05d", "%12i", "%8x", "%-8x", "%08x", "%2x"}) do
  local row = {}
  for _, v in ipairs({0, 7, -7, 123456, -2147483647, 2147483647}) do
    if not (f:find("x") and v < 0) then row[#row + 1] = "[" .. string.format(f, v) .. "]" end
  end
  print(f, table.concat(row))
end
print(string.format("%3d|%-3d|%03d|%3x", "42", "42", "-4", "255"))
print(pcall(string.format, "%5d", "x"))
print(pcall(string.format, "%-3d"))
