(rxdeck (hsscmd paths) (valpath (touchstone /models) (pkg /models)))
