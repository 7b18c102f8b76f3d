// Keeps the driver library non-empty until its first source arrives.
