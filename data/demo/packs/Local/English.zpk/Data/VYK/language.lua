-- Held by the language pack "Local/English.zpk".
return "English"
