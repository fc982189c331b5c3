// The shared user-interface kit: its style sheet and components.
import './base.css';
