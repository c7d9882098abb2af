import Korvelin.LegalLinks

// The legal links in a container of the test's width.
LegalLinks { }
