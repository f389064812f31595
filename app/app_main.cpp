// placeholder: filled in by the application shell work
