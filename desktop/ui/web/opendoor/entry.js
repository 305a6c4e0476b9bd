// Stored now so the list of pages is whole; the screens that use it fill it.
