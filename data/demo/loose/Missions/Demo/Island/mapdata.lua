-- The island's map: 513 x 513 height samples (1024 m a side); the visible height file holds the
-- difference to the real heights.
mapdata = { Width = 513, Height = 513, XORed = 1 }
