// Stands in for a folder whose sources have not arrived yet.
